#pragma once
// A file of a table, read and written at positions. Every failure is an Error in German that
// names the file and says why. While the table's journal runs a transaction, writes and
// truncations go through it: it keeps the bytes they replace before any of them reaches the
// file, so that the transaction can be taken back even after the process died.
//
// Every change Kalvio makes to a file (table files, journals, new tables, the CSV target of a
// copy) goes through this layer: File, or the descriptor functions below that the journal
// uses. That is where a test can kill the process at the N-th change (KALVIO_KILL_AT_WRITE=N)
// and, with KALVIO_POWER_CUT, make it look as if the power went at that moment: what was
// written since the last sync is put back, wholly or in part, before the process dies.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kalvio::io {

class Journal;

class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& o) noexcept;
    File& operator=(File&& o) noexcept;
    ~File();

    // Opens an existing regular file; false (with the cause in lastError()) when it cannot.
    bool tryOpen(const std::filesystem::path& path, bool writable);
    // Like tryOpen, but throws Error ("Lesefehler in Datei ...") when it cannot.
    void open(const std::filesystem::path& path, bool writable);
    enum class Create {
        Exclusive,     // fails when the file exists
        Truncate,      // an existing file is emptied
        OpenOrCreate,  // an existing file is opened as it is
    };
    // Creates a file for reading and writing; throws ("Datei PFAD kann nicht erstellt werden:
    // ...") when it exists (Exclusive) or cannot be made. The new name lasts through a power
    // cut only once its folder is synced (syncFolder).
    void create(const std::filesystem::path& path, Create mode = Create::Exclusive, unsigned permissions = 0666);
    // Like create, but false (the cause in lastError()) instead of throwing. `permissions` as
    // for open(2), before the umask.
    bool tryCreate(const std::filesystem::path& path, Create mode = Create::Exclusive, unsigned permissions = 0666);
    // Opens an existing file without following a symbolic link at its name.
    bool tryOpenNoFollow(const std::filesystem::path& path, bool writable);
    // Creates a file (see create), writes `n` bytes into it and syncs it; on failure throws and
    // removes the file again. For small files made whole at once (a new table's header, a
    // schema).
    static void writeWhole(const std::filesystem::path& path, const void* data, size_t n,
                           Create mode = Create::Exclusive);
    // Gives the descriptor to the caller, who closes it; the File is closed then.
    int release();
    // Closes the file; writes a transaction holds for it are written first.
    void close();

    bool isOpen() const { return fd_ >= 0; }
    bool isWritable() const { return writable_; }
    int lastError() const { return err_; }
    const std::filesystem::path& path() const { return path_; }
    std::string name() const { return path_.filename().string(); }
    int fd() const { return fd_; }

    // Writes from now on go through `journal` while it runs a transaction (nullptr: never).
    void setJournal(std::shared_ptr<Journal> journal) { journal_ = std::move(journal); }

    // The file's length, counting writes a transaction still holds.
    uint64_t size() const;
    // Reads up to n bytes; returns how many there were (fewer at the end of the file).
    size_t readAt(uint64_t offset, void* buf, size_t n) const;
    // Reads exactly n bytes or throws.
    void readExact(uint64_t offset, void* buf, size_t n) const;
    // Writes all n bytes or throws (a full disk says so; lastError() has the cause).
    void writeAt(uint64_t offset, const void* buf, size_t n);
    void truncate(uint64_t size);
    // Puts written data on disk; within a transaction the commit does that.
    void sync();

    // The system calls themselves, for the journal (no transaction in between).
    size_t readDirect(uint64_t offset, void* buf, size_t n) const;
    void writeDirect(uint64_t offset, const void* buf, size_t n);
    void truncateDirect(uint64_t size);
    void syncDirect();
    uint64_t sizeDirect() const;

private:
    int fd_ = -1;
    bool writable_ = false;
    int err_ = 0;
    std::filesystem::path path_;
    std::shared_ptr<Journal> journal_;
};

// Called before every system call that changes a file (create, write, truncate, sync, rename,
// remove). A test can have the process killed at the N-th such call (environment variable
// KALVIO_KILL_AT_WRITE=N) to see what a crash there leaves behind.
//
// With KALVIO_POWER_CUT=drop or KALVIO_POWER_CUT=tear:SEED as well, the kill is a power cut:
// before the process dies, every file gets back what it held at its last sync (fdatasync or
// fsync through this layer), as if the writes since had never reached the disk: "drop" puts
// back all of it, "tear" a random choice of 512-byte sectors (and the old or the new length);
// a file created since its folder was last synced vanishes (with "tear": perhaps). Renames
// and removals count as done. Files the process found count as synced when it first changes
// them.
void beforeChange();
// The same from within a test process (a forked child): killed at the n-th change from now;
// `powerCut` as KALVIO_POWER_CUT ("drop", "tear:SEED"; empty: a plain kill).
void killAtChange(long n, const std::string& powerCut = {});

// Syncs a folder, so that files created, renamed or removed in it stay so after a crash.
void syncFolder(const std::filesystem::path& folder);

// The changing system calls at the level of descriptors and names, for the journal (which keeps
// descriptors of its own) and for moving files into place. Each one is counted by
// beforeChange() and seen by the power cut simulation. `name` is the file named in errors.
void writeFd(int fd, uint64_t offset, const void* data, size_t n, const std::string& name);
void truncateFd(int fd, uint64_t size, const std::string& name);
// fdatasync (nothing under KALVIO_NO_SYNC); throws kSyncFailed when it fails.
void syncFd(int fd, const std::string& name);
// open(O_RDWR | O_CREAT ...) as File::create's modes do; the descriptor, or -1 with errno set.
int createFd(const std::filesystem::path& path, File::Create mode, unsigned permissions = 0666);
// renameat2(RENAME_NOREPLACE), or rename() when `replace`; 0 or the errno.
int renameFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace = false);
// unlink(); 0 or the errno.
int removeFile(const std::filesystem::path& path);
// mkdir(); 0 or the errno.
int createFolder(const std::filesystem::path& path);
// Removes a folder and everything in it, file by file (best effort, as a cleanup).
void removeTree(const std::filesystem::path& folder) noexcept;

// Whether data is forced to the disk (fdatasync/fsync). KALVIO_NO_SYNC=1 turns that off, as for
// throwaway tables in tests: every other guarantee stays, only a power cut may lose the last
// writes then. A process that is killed loses nothing either way.
bool syncsWanted();

} // namespace kalvio::io
