/*
 * Keeps the install state in SQLite: a row per file with size, time in nanoseconds, BLAKE3 hash,
 * release and an installed flag, and a row per chunk a file holds, indexed by chunk id so a needed
 * chunk can be found in a file already on disk. state_db_open creates the schema and prepares the
 * statements once; every later call resets and rebinds one of them. Writes are grouped between
 * state_db_begin and state_db_commit or state_db_rollback.
 */
#include "engine/state_db.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <sqlite3.h>

#include "kit/log.h"
#include "kit/mem.h"

namespace {

// WAL with synchronous NORMAL; a negative cache_size is in KiB, so 32 MiB. IF NOT EXISTS lets an
// existing database keep its rows. Chunk rows are keyed by file and offset, and chunks_id serves
// the lookup by chunk id.
const char schema_sql[] =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
    // A commit of 100,000 files writes several hundred thousand chunk rows in one transaction; with
    // the default 2 MiB page cache their id index spills to disk over and over.
    "PRAGMA cache_size=-32768;"
    "CREATE TABLE IF NOT EXISTS files(path TEXT PRIMARY KEY, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, "
    "blake3 BLOB NOT NULL, release TEXT, installed INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE IF NOT EXISTS chunks(path TEXT NOT NULL, offset INTEGER NOT NULL, id BLOB NOT NULL, "
    "len INTEGER NOT NULL, PRIMARY KEY(path, offset)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS chunks_id ON chunks(id);";

// Statement slots of the handle in preparation order; finalized in the same order.
sqlite3_stmt* state_db::*const statement_fields[] = {
    &state_db::get_file,  &state_db::set_file,   &state_db::del_file,  &state_db::del_chunks,
    &state_db::ins_chunk, &state_db::find_chunk, &state_db::all_files,
};
// Paired by position with statement_fields: a new statement goes at the same index in both arrays,
// and its ?N numbers are the ones the bind calls use.
const char* const statement_texts[] = {
    "SELECT size, mtime_ns, blake3, installed FROM files WHERE path=?1",
    "INSERT OR REPLACE INTO files(path,size,mtime_ns,blake3,release,installed) VALUES(?1,?2,?3,?4,?5,?6)",
    "DELETE FROM files WHERE path=?1",
    "DELETE FROM chunks WHERE path=?1",
    "INSERT INTO chunks(path,offset,id,len) VALUES(?1,?2,?3,?4)",
    "SELECT path, offset, len FROM chunks WHERE id=?1 LIMIT 1",
    "SELECT path, size, mtime_ns, blake3, release, installed FROM files",
};

// Serves half-opened handles too: the handle was zero-allocated, and sqlite3_finalize and
// sqlite3_close accept null.
void close_handle(state_db* db) {
  for (auto field : statement_fields) sqlite3_finalize(db->*field);
  sqlite3_close(db->conn);
  free(db);
}

// 0 on success; 1 after logging the statement and sqlite's message, taken from the connection when
// exec gives none.
int exec_logged(state_db* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db->conn, sql, nullptr, nullptr, &error) == SQLITE_OK) return 0;
  log_msg("sqlite %s: %s", sql, error ? error : sqlite3_errmsg(db->conn));
  sqlite3_free(error);
  return 1;
}

void bind_text(sqlite3_stmt* s, int index, const char* text) {
  // SQLITE_TRANSIENT makes sqlite copy the text, so the caller may free it once the call returns;
  // -1 reads up to the terminating null.
  sqlite3_bind_text(s, index, text, -1, SQLITE_TRANSIENT);
}

void bind_blob(sqlite3_stmt* s, int index, const uint8_t* bytes, int len) {
  sqlite3_bind_blob(s, index, bytes, len, SQLITE_TRANSIENT);
}

// The 32 bytes of a hash column, or zeros when the stored blob has another length.
void column_hash(sqlite3_stmt* s, int index, uint8_t out[32]) {
  const void* blob = sqlite3_column_blob(s, index);
  if (blob && sqlite3_column_bytes(s, index) == 32) {
    memcpy(out, blob, 32);
  } else {
    memset(out, 0, 32);
  }
}

}  // namespace

// *out stays null on every failure, and each failure closes whatever was opened or prepared so
// far.
int state_db_open(const char* path, state_db** out) {
  *out = nullptr;
  state_db* db = static_cast<state_db*>(must_zalloc(sizeof(state_db)));
  if (sqlite3_open_v2(path, &db->conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    log_msg("sqlite open %s: %s", path, db->conn ? sqlite3_errmsg(db->conn) : "out of memory");
    close_handle(db);
    return 1;
  }
  char* error = nullptr;
  if (sqlite3_exec(db->conn, schema_sql, nullptr, nullptr, &error) != SQLITE_OK) {
    log_msg("sqlite schema: %s", error ? error : sqlite3_errmsg(db->conn));
    sqlite3_free(error);
    close_handle(db);
    return 1;
  }
  for (size_t i = 0; i < sizeof statement_fields / sizeof statement_fields[0]; i++) {
    if (sqlite3_prepare_v2(db->conn, statement_texts[i], -1, &(db->*statement_fields[i]), nullptr) != SQLITE_OK) {
      log_msg("sqlite prepare: %s", sqlite3_errmsg(db->conn));
      close_handle(db);
      return 1;
    }
  }
  *out = db;
  return 0;
}

void state_db_close(state_db* db) {
  if (db) close_handle(db);
}

// BEGIN IMMEDIATE takes the write lock at the start, so writes inside the transaction are not
// refused later for lack of it.
int state_db_begin(state_db* db) { return exec_logged(db, "BEGIN IMMEDIATE"); }
int state_db_commit(state_db* db) { return exec_logged(db, "COMMIT"); }
int state_db_rollback(state_db* db) { return exec_logged(db, "ROLLBACK"); }

bool get_file(state_db* db, const char* path, uint64_t* size, uint64_t* mtime_ns, uint8_t* blake3,
              bool* installed) {
  sqlite3_stmt* s = db->get_file;
  // Each call resets first: an earlier call may have left the statement on a row or at its end.
  sqlite3_reset(s);
  bind_text(s, 1, path);
  // Without a row the outputs stay untouched; a null output pointer skips its column.
  if (sqlite3_step(s) != SQLITE_ROW) return false;
  if (size) *size = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
  if (mtime_ns) *mtime_ns = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
  if (blake3) column_hash(s, 2, blake3);
  if (installed) *installed = sqlite3_column_int(s, 3) != 0;
  sqlite3_reset(s);
  return true;
}

// Replaces the file's row, then all of its chunk rows; these steps are not one transaction by
// themselves, so the caller's transaction keeps row and chunks together. blake3 must point at 32
// bytes, and each chunk id at 16.
int set_file(state_db* db, const char* path, uint64_t size, uint64_t mtime_ns, const uint8_t* blake3,
             const char* release, bool installed, const chunk_loc* chunks, uint32_t count) {
  sqlite3_stmt* s = db->set_file;
  sqlite3_reset(s);
  bind_text(s, 1, path);
  sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(size));
  sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(mtime_ns));
  bind_blob(s, 4, blake3, 32);
  bind_text(s, 5, release);
  sqlite3_bind_int(s, 6, installed ? 1 : 0);
  if (sqlite3_step(s) != SQLITE_DONE) {
    log_msg("sqlite set_file: %s", sqlite3_errmsg(db->conn));
    return 1;
  }
  s = db->del_chunks;
  sqlite3_reset(s);
  bind_text(s, 1, path);
  if (sqlite3_step(s) != SQLITE_DONE) return 1;
  s = db->ins_chunk;
  for (uint32_t i = 0; i < count; i++) {
    sqlite3_reset(s);
    bind_text(s, 1, path);
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(chunks[i].offset));
    bind_blob(s, 3, chunks[i].id, 16);
    sqlite3_bind_int(s, 4, static_cast<int>(chunks[i].len));
    if (sqlite3_step(s) != SQLITE_DONE) {
      log_msg("sqlite ins_chunk: %s", sqlite3_errmsg(db->conn));
      return 1;
    }
  }
  return 0;
}

// Stops at the first failing statement: when the row delete fails, the chunk rows stay.
int del_file(state_db* db, const char* path) {
  for (sqlite3_stmt* s : {db->del_file, db->del_chunks}) {
    sqlite3_reset(s);
    bind_text(s, 1, path);
    if (sqlite3_step(s) != SQLITE_DONE) return 1;
  }
  return 0;
}

// LIMIT 1 gives the first chunk row with that id, whichever file holds it. *path is allocated with
// must_strdup and the caller frees it; a null path column gives an empty string.
bool find_chunk(state_db* db, const uint8_t* id, char** path, uint64_t* offset, uint32_t* len) {
  sqlite3_stmt* s = db->find_chunk;
  sqlite3_reset(s);
  bind_blob(s, 1, id, 16);
  if (sqlite3_step(s) != SQLITE_ROW) return false;
  const unsigned char* text = sqlite3_column_text(s, 0);
  *path = must_strdup(text ? reinterpret_cast<const char*>(text) : "");
  *offset = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
  *len = static_cast<uint32_t>(sqlite3_column_int(s, 2));
  sqlite3_reset(s);
  return true;
}

// Calls visit for every file row, passing a null path or release as an empty string; returns 1
// when stepping ends on an error rather than at the end of the table.
int each_file(state_db* db, file_visit_fn visit, void* context) {
  sqlite3_stmt* s = db->all_files;
  sqlite3_reset(s);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const unsigned char* path = sqlite3_column_text(s, 0);
    const unsigned char* release = sqlite3_column_text(s, 4);
    uint8_t hash[32];
    column_hash(s, 3, hash);
    visit(path ? reinterpret_cast<const char*>(path) : "", static_cast<uint64_t>(sqlite3_column_int64(s, 1)),
          static_cast<uint64_t>(sqlite3_column_int64(s, 2)), hash,
          release ? reinterpret_cast<const char*>(release) : "", sqlite3_column_int(s, 5) != 0, context);
  }
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? 0 : 1;
}
