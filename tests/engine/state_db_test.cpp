/*
 * Checks the state database's per-file rows and their chunk rows: opening creates the schema,
 * set_file writes a file row and replaces its chunks, get_file and find_chunk read them back,
 * del_file removes both, and each_file walks every row. Explicit transactions are checked for
 * commit and rollback, while most calls run outside one. The fixture opens a fresh database in its
 * own temp folder for each test. It can also write through a second sqlite connection to plant
 * rows directly, such as a two-byte hash or a NULL release. Open failures are told apart by the
 * log line each failure path writes.
 */
#include "engine/state_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <map>
#include <string>

#include "engine/engine_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

struct db_fixture : ::testing::Test {
  temp_dir dir;
  std::string path = dir / "state.db";
  state_db* db = nullptr;

  void SetUp() override { ASSERT_EQ(state_db_open(path.c_str(), &db), 0); }
  void TearDown() override { state_db_close(db); }

  // An ASSERT inside this helper only leaves the helper, so after a failed reopen the test goes on
  // with db null.
  void reopen() {
    state_db_close(db);
    db = nullptr;
    ASSERT_EQ(state_db_open(path.c_str(), &db), 0);
  }
  // Runs SQL on a second connection, as another program would.
  void exec_raw(const char* sql) {
    sqlite3* conn = nullptr;
    // The second connection works on the same file in autocommit mode, so its rows are visible to
    // db once the exec returns.
    ASSERT_EQ(sqlite3_open(path.c_str(), &conn), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(conn, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(conn);
    sqlite3_close(conn);
  }
  // Counts chunks rows for a path through db's own connection rather than the API. This shows
  // whether set_file and del_file really replaced or removed them.
  int chunk_rows(const char* file) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db->conn, "SELECT count(*) FROM chunks WHERE path=?1", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, file, -1, SQLITE_TRANSIENT);
    sqlite3_step(s);
    int n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return n;
  }
};

// Chunks are 65536 bytes laid end to end, so chunk i sits at offset i × 65536 (chunk 2 at 131072).
// Each id is 16 bytes of tag with the last byte set to i. Ids therefore differ between tags, and
// within one list while n stays under 256.
std::vector<chunk_loc> chunk_locs(int n, uint8_t tag) {
  std::vector<chunk_loc> out(n);
  for (int i = 0; i < n; i++) {
    out[i].offset = static_cast<uint64_t>(i) * 65536;
    out[i].len = 65536;
    memset(out[i].id, tag, 16);
    out[i].id[15] = static_cast<uint8_t>(i);
  }
  return out;
}

// A fixed 32-byte hash whose only job is to be recognised after a round trip.
const uint8_t hash_a[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

TEST_F(db_fixture, open_creates_schema_and_reopen_keeps_rows) {
  EXPECT_TRUE(path_exists(path));
  auto chunks = chunk_locs(2, 0xaa);
  ASSERT_EQ(state_db_begin(db), 0);
  // The mtime is above 2^53, so it would change if stored as a double; reading it back exactly
  // shows it is kept as a 64-bit integer.
  ASSERT_EQ(set_file(db, "Bin64/Game.exe", 131072, 1234567890123456789ull, hash_a, "r1", true, chunks.data(), 2), 0);
  ASSERT_EQ(state_db_commit(db), 0);
  reopen();
  uint64_t size = 0, mtime = 0;
  uint8_t hash[32];
  bool installed = false;
  ASSERT_TRUE(get_file(db, "Bin64/Game.exe", &size, &mtime, hash, &installed));
  EXPECT_EQ(size, 131072u);
  EXPECT_EQ(mtime, 1234567890123456789ull);
  EXPECT_EQ(memcmp(hash, hash_a, 32), 0);
  EXPECT_TRUE(installed);
  EXPECT_EQ(chunk_rows("Bin64/Game.exe"), 2);
  // All out-parameters are optional.
  EXPECT_TRUE(get_file(db, "Bin64/Game.exe", nullptr, nullptr, nullptr, nullptr));
}

// A miss returns false and must write none of the outputs, so each is seeded with a value the read
// would replace.
TEST_F(db_fixture, get_file_without_row_leaves_outputs_alone) {
  uint64_t size = 77, mtime = 88;
  uint8_t hash[32];
  memset(hash, 0x5a, 32);
  bool installed = true;
  EXPECT_FALSE(get_file(db, "missing", &size, &mtime, hash, &installed));
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(mtime, 88u);
  EXPECT_EQ(hash[0], 0x5a);
  EXPECT_EQ(hash[31], 0x5a);
  EXPECT_TRUE(installed);
}

TEST_F(db_fixture, hash_blob_of_wrong_length_reads_as_zeros) {
  // Values follow the column order path, size, mtime, hash, release, installed, as set_file's
  // arguments do; the hash here is only two bytes.
  exec_raw("INSERT INTO files VALUES('short', 5, 6, x'0102', NULL, 0)");
  uint8_t hash[32];
  memset(hash, 0xff, 32);
  bool installed = true;
  ASSERT_TRUE(get_file(db, "short", nullptr, nullptr, hash, &installed));
  EXPECT_FALSE(installed);
  // All 32 output bytes are zeroed, not just the first two, because the stored blob is not 32
  // bytes long.
  for (uint8_t b : hash) EXPECT_EQ(b, 0);
}

TEST_F(db_fixture, set_file_replaces_the_chunk_rows) {
  auto ten = chunk_locs(10, 0x11);
  auto three = chunk_locs(3, 0x22);
  // set_file is called outside state_db_begin here, so each call has to commit on its own.
  ASSERT_EQ(set_file(db, "data.pak", 655360, 1, hash_a, "r1", true, ten.data(), 10), 0);
  EXPECT_EQ(chunk_rows("data.pak"), 10);
  ASSERT_EQ(set_file(db, "data.pak", 196608, 2, hash_a, "r2", false, three.data(), 3), 0);
  EXPECT_EQ(chunk_rows("data.pak"), 3);
  bool installed = true;
  ASSERT_TRUE(get_file(db, "data.pak", nullptr, nullptr, nullptr, &installed));
  // The installed flag follows the latest set_file call.
  EXPECT_FALSE(installed);
  char* path = nullptr;
  uint64_t offset = 0;
  uint32_t len = 0;
  // ten[5] carries tag 0x11, which no id in three has, so finding it would mean the old chunk rows
  // survived.
  EXPECT_FALSE(find_chunk(db, ten[5].id, &path, &offset, &len));
  ASSERT_TRUE(find_chunk(db, three[2].id, &path, &offset, &len));
  EXPECT_STREQ(path, "data.pak");
  // three[2] sits at 2 × 65536 = 131072. The path is an allocated string the caller frees.
  EXPECT_EQ(offset, 131072u);
  EXPECT_EQ(len, 65536u);
  free(path);
}

TEST_F(db_fixture, find_chunk_held_by_two_files_names_one) {
  auto shared = chunk_locs(1, 0x33);
  ASSERT_EQ(set_file(db, "a", 65536, 1, hash_a, "r", true, shared.data(), 1), 0);
  ASSERT_EQ(set_file(db, "b", 65536, 1, hash_a, "r", true, shared.data(), 1), 0);
  char* path = nullptr;
  uint64_t offset = 0;
  uint32_t len = 0;
  ASSERT_TRUE(find_chunk(db, shared[0].id, &path, &offset, &len));
  // Both rows hold the same id; the test accepts either path.
  EXPECT_TRUE(strcmp(path, "a") == 0 || strcmp(path, "b") == 0) << path;
  free(path);
}

TEST_F(db_fixture, del_file_removes_row_and_chunks) {
  auto chunks = chunk_locs(4, 0x44);
  ASSERT_EQ(set_file(db, "x", 262144, 1, hash_a, "r", true, chunks.data(), 4), 0);
  ASSERT_EQ(del_file(db, "x"), 0);
  EXPECT_FALSE(get_file(db, "x", nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(chunk_rows("x"), 0);
  // Deleting a path that never existed still succeeds.
  EXPECT_EQ(del_file(db, "never there"), 0);
}

// Packs release, size and installed into one string per path; mtime and hash are not looked at.
void collect(const char* path, uint64_t size, uint64_t mtime_ns, const uint8_t* blake3, const char* release,
             bool installed, void* context) {
  (*static_cast<std::map<std::string, std::string>*>(context))[path] =
      std::string(release) + "|" + std::to_string(size) + "|" + (installed ? "1" : "0");
}

TEST_F(db_fixture, each_file_visits_every_row_with_null_release_as_empty) {
  // A null chunk list with a count of 0 is accepted.
  ASSERT_EQ(set_file(db, "one", 10, 1, hash_a, "r9", true, nullptr, 0), 0);
  // This row's release is NULL; each_file must hand the callback an empty string for it, giving
  // "|20|0".
  exec_raw("INSERT INTO files VALUES('two', 20, 2, zeroblob(32), NULL, 0)");
  std::map<std::string, std::string> rows;
  ASSERT_EQ(each_file(db, collect, &rows), 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows["one"], "r9|10|1");
  EXPECT_EQ(rows["two"], "|20|0");
}

TEST_F(db_fixture, rollback_discards_rows) {
  ASSERT_EQ(state_db_begin(db), 0);
  ASSERT_EQ(set_file(db, "gone", 1, 1, hash_a, "r", true, nullptr, 0), 0);
  ASSERT_EQ(state_db_rollback(db), 0);
  EXPECT_FALSE(get_file(db, "gone", nullptr, nullptr, nullptr, nullptr));
}

TEST_F(db_fixture, commit_without_transaction_fails_with_log_line) {
  log_capture log;
  // With no transaction open, COMMIT fails; the call returns 1 and logs the sqlite error.
  EXPECT_EQ(state_db_commit(db), 1);
  EXPECT_TRUE(log.contains("sqlite COMMIT: ")) << log.joined();
}

TEST_F(db_fixture, deleted_files_give_an_empty_valid_database) {
  ASSERT_EQ(set_file(db, "kept?", 1, 1, hash_a, "r", true, nullptr, 0), 0);
  state_db_close(db);
  db = nullptr;
  // Removing the database together with its -wal and -shm files leaves nothing of the old database
  // for open to find.
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  ASSERT_EQ(state_db_open(path.c_str(), &db), 0);
  EXPECT_FALSE(get_file(db, "kept?", nullptr, nullptr, nullptr, nullptr));
  std::map<std::string, std::string> rows;
  EXPECT_EQ(each_file(db, collect, &rows), 0);
  EXPECT_TRUE(rows.empty());
}

TEST(state_db_open, garbage_file_fails_with_schema_or_open_line) {
  temp_dir dir;
  std::string path = dir / "state.db";
  write_text_file(path, test_bytes(8192, 7));
  log_capture log;
  state_db* db = nullptr;
  EXPECT_EQ(state_db_open(path.c_str(), &db), 1);
  EXPECT_EQ(db, nullptr);
  // sqlite may reject such a file either when opening it or when the schema is first applied, so
  // either line is accepted, but exactly one must appear.
  EXPECT_EQ(log.count("sqlite schema: ") + log.count("sqlite open "), 1u) << log.joined();
}

// Schema setup gets past the existing files table; the failure is expected when the statements
// naming the real columns are prepared.
TEST(state_db_open, foreign_database_without_our_columns_fails_to_prepare) {
  temp_dir dir;
  std::string path = dir / "state.db";
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &conn), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(conn, "CREATE TABLE files(name TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(conn);
  log_capture log;
  state_db* db = nullptr;
  EXPECT_EQ(state_db_open(path.c_str(), &db), 1);
  EXPECT_TRUE(log.contains("sqlite prepare: ")) << log.joined();
}

TEST(state_db_open, folder_that_cannot_exist_fails_with_open_line) {
  temp_dir dir;
  write_text_file(dir / "file", "x");
  // The parent is a regular file, so the database cannot be created; the logged line carries the
  // full path.
  std::string path = dir / "file/state.db";
  log_capture log;
  state_db* db = nullptr;
  EXPECT_EQ(state_db_open(path.c_str(), &db), 1);
  EXPECT_TRUE(log.contains("sqlite open " + path + ": ")) << log.joined();
  // Closing a null handle must be a no-op.
  state_db_close(nullptr);
}

}  // namespace
