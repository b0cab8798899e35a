// Files and folders. Every path goes through long_path; nothing here logs: callers report.
#pragma once

#include <atomic>
#include <cstdint>

#include "kit/buf.h"

struct file_handle;   // owned; made by open_read, create_write, open_append; released by file_close

// Existing file for reading; others may read, write and delete it meanwhile.
file_handle* open_read(const char* path);
// Creates parent folders, then creates or truncates the file; others may only read it meanwhile.
file_handle* create_write(const char* path);
// As create_write without truncating, positioned at the end.
file_handle* open_append(const char* path);

// As create_write without truncating, for writes at any offset; other handles may write the file
// meanwhile (one per thread, each at its own places).
file_handle* open_update(const char* path);

uint64_t file_read(file_handle* f, void* dest, uint64_t n);          // bytes read
bool file_read_at(file_handle* f, uint64_t offset, void* dest, uint64_t n);   // all n or false
bool file_write(file_handle* f, const void* bytes, uint64_t n);      // all n or false
bool file_write_at(file_handle* f, uint64_t offset, const void* bytes, uint64_t n);   // all n or false
// Cuts or extends the file to size; an extension writes nothing (a hole where the platform has them).
bool file_set_size(file_handle* f, uint64_t size);
// False only where the platform knows that nothing was ever written at offset (inside a hole).
bool file_has_data_at(file_handle* f, uint64_t offset);
bool file_flush(file_handle* f);                                     // data on stable storage
bool file_size(file_handle* f, uint64_t* size);
void file_close(file_handle* f);                                     // null is allowed

// Reads a whole file and puts a zero byte behind its content (not counted in len).
bool read_whole_file(const char* path, byte_buf* out);
// Writes "path.zrqtmp", flushes it and moves it over path (write-through). Target untouched on failure.
bool write_file_atomic(const char* path, const void* bytes, uint64_t n);
// Rename within one volume, replacing the target; returns when the move is on disk.
bool file_move(const char* from, const char* to);

// Where one call puts everything written and renamed on a volume on the disk (Linux: syncfs), a
// batch of new files is made durable by volume_flush once instead of a flush per file and per move.
extern const bool volume_flush_available;
// Puts every file written and renamed on the folder's volume on the disk. False where it is not
// available or failed.
bool volume_flush(const char* folder);
// Rename within one volume, replacing the target, without waiting for the disk: for a batch that
// volume_flush ends. Where volume_flush is not available this is file_move.
bool file_move_batched(const char* from, const char* to);
// Antivirus scanners, search indexers and sync tools open fresh files for a moment without letting
// others delete or replace them. These retry a move or delete that such a handle refused (the
// platform tells which failures those are; POSIX has almost none) with a growing wait, for up to
// file_patience_ms in all, before they fail as the plain call does (its error kept).
// waiting(context) runs once, before the first wait, so the caller can say so; may be null.
struct file_patience {
  void (*waiting)(void* context);
  void* context;
};
bool file_move_patiently(const char* from, const char* to, const file_patience* p);
// file_move_batched with the same patience.
bool file_move_batched_patiently(const char* from, const char* to, const file_patience* p);
bool file_remove_patiently(const char* path, const file_patience* p);
// remove_tree with the same patience, for a tree whose first failure was such a refusal.
bool remove_tree_patiently(const char* folder, const file_patience* p);
// 15000 in the product; tests shorten it.
extern std::atomic<uint32_t> file_patience_ms;

// True if deleted or the file itself was not found; a missing parent folder is false. A read-only
// attribute (Windows) is cleared for the delete.
bool file_remove(const char* path);
bool file_exists(const char* path);     // file or folder
bool is_folder(const char* path);
// False for a missing path or a folder. time: last write, ns since 1970-01-01 UTC.
bool file_stat(const char* path, uint64_t* size, uint64_t* mtime_ns);
// Bytes the file takes on its volume (less than its size where it has holes). False when missing.
bool file_allocated_size(const char* path, uint64_t* bytes);
// True when the path is a folder that holds at least one entry.
bool folder_has_entries(const char* folder);
// Deletes a folder and everything below; links to folders are removed, never followed.
bool remove_tree(const char* folder);
// An exclusive lock that lasts while its handle is open, for one process at a time in a folder:
// flock on POSIX, LockFileEx on Windows. The file is created when missing and never truncated.
enum file_lock_result { lock_taken, lock_held_elsewhere, lock_unavailable };
file_lock_result file_lock(const char* path, file_handle** out);

// Bytes available to the calling user on the volume of an existing folder; 0 on failure.
uint64_t free_space(const char* folder);
