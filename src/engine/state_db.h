// The state database: what the launcher knows about each file of the install folder (size,
// last-write time, BLAKE3, release, whether it installed it) and where each chunk lies inside it.
// One SQLite file in WAL mode, used by the update worker thread only. It is a cache: deleting it
// costs one hashing pass, never a wrong byte.
#pragma once

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

// One chunk of a file, in file order inside a chunk list.
struct chunk_loc {
  uint64_t offset;
  uint32_t len;
  uint8_t id[16];
};

struct state_db {
  sqlite3* conn;
  sqlite3_stmt* get_file;
  sqlite3_stmt* set_file;
  sqlite3_stmt* del_file;
  sqlite3_stmt* del_chunks;
  sqlite3_stmt* ins_chunk;
  sqlite3_stmt* find_chunk;
  sqlite3_stmt* all_files;
};

// 0 and a new handle, or 1 after logging ("sqlite open", "sqlite schema", "sqlite prepare").
int state_db_open(const char* path, state_db** out);
void state_db_close(state_db* db);   // null is ignored

// 0 or 1 (logged as "sqlite %s: %s"). Writes are grouped by the callers between begin and commit.
int state_db_begin(state_db* db);
int state_db_commit(state_db* db);
int state_db_rollback(state_db* db);

// True with the row's values; every out-parameter may be null and is untouched without a row.
// blake3 gets 32 zero bytes when the stored blob is not 32 bytes long.
bool get_file(state_db* db, const char* path, uint64_t* size, uint64_t* mtime_ns, uint8_t* blake3,
              bool* installed);
// Replaces the file's row and its chunk rows by the given list. 0 or 1 (row and chunk row
// failures are logged, a failed delete of the old chunk rows is not).
int set_file(state_db* db, const char* path, uint64_t size, uint64_t mtime_ns, const uint8_t* blake3,
             const char* release, bool installed, const chunk_loc* chunks, uint32_t count);
// Removes the file's row and its chunk rows. 0 or 1, no message.
int del_file(state_db* db, const char* path);
// True with one file that holds the chunk; path is a new string for the caller to free().
bool find_chunk(state_db* db, const uint8_t* id, char** path, uint64_t* offset, uint32_t* len);

// Texts and the hash are valid only during the call; release is "" for a missing value.
typedef void (*file_visit_fn)(const char* path, uint64_t size, uint64_t mtime_ns, const uint8_t* blake3,
                              const char* release, bool installed, void* context);
// Visits every files row. 1 when an error ended the walk.
int each_file(state_db* db, file_visit_fn visit, void* context);
