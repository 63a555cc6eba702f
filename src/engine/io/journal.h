#pragma once
// The rollback journal of one table: a transaction (one statement, one grid post, one series
// of writes) keeps the original bytes and lengths of the table's files in a journal file beside
// the table before it changes any of them, so that it is all or nothing even when the process
// dies part way. The protocol:
//   1. Writes are held in memory (up to a limit). When they must reach the files (the limit,
//      a read of a held range, a truncation, the commit), the journal first gets, for every
//      file touched for the first time, its name and original length, and for every range
//      about to be overwritten for the first time, its original bytes; each record carries a
//      checksum. The journal is synced (and, when it was just created, its folder), and only
//      then are the held writes made.
//   2. Commit: the held writes are made as in 1, the table's files are synced (and the folder,
//      when the transaction made a file), the journal is removed and the folder synced. The
//      removal is the moment the transaction counts.
//   3. A journal found later (whoever takes the table's lock next) is hot: its valid records
//      are written back, each file is cut to its original length (a file the transaction
//      created is removed), the files are synced, and the journal is removed.
// The journal is the hidden file ".NAME.kalvio-journal" beside the table file NAME, so that
// file lists and other programs pass it by.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kalvio::io {

class File;

// Memory for the bytes a transaction holds: taken from the system in one piece as large as it
// may grow (only the pages that are filled are ever touched), in large pages where the system
// offers them, given back when the transaction ends.
class HeldBytes {
public:
    HeldBytes() = default;
    ~HeldBytes() { release(); }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

    size_t size() const { return size_; }
    size_t capacity() const { return cap_; }
    const uint8_t* data() const { return p_; }
    // Makes room for n bytes in all; the bytes held so far stay.
    void reserve(size_t n);
    void append(const void* data, size_t n);
    void clear() { size_ = 0; }
    void release() noexcept;

private:
    uint8_t* p_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

class Journal {
public:
    // The journal of the table whose main file is `mainFile`; `tableName` is for messages.
    Journal(std::filesystem::path mainFile, std::string tableName);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    static std::filesystem::path pathFor(const std::filesystem::path& mainFile);
    // Why no journal can be made beside `mainFile` ("Ordner X ist schreibgeschützt (...)"),
    // or "" when one can. Tried with a file of a name of its own, made and removed at once, so
    // that every cause counts (permissions, a read-only medium) and no journal is touched. A
    // table that cannot have a journal cannot be written safely, so it opens read-only.
    static std::string cannotJournal(const std::filesystem::path& mainFile);
    const std::filesystem::path& path() const { return path_; }

    // Starts a transaction; nothing reaches the disk before its first write. Begun again while
    // it runs (another Table object of the process on the same table), it is committed by the
    // last commit().
    void begin();
    bool active() const { return active_; }
    // Commits: see above. When it fails, the transaction is taken back and Error thrown.
    void commit();
    // Takes back every change of the transaction and ends it (best effort: what cannot be put
    // back stays in the journal for the next one who takes the lock).
    void rollback() noexcept;

    // A hot journal left by a process that died puts the table back. The caller holds the
    // table's exclusive lock. Returns whether there was one. Throws when it cannot be used.
    static bool recover(const std::filesystem::path& mainFile, const std::string& tableName);

    // How much written data may be held in memory before it is journaled and written.
    static void setHoldLimit(size_t bytes);

    // ---- for File, while a transaction runs ----
    void write(const File& f, uint64_t offset, const void* data, size_t n);
    void truncate(const File& f, uint64_t size);
    void beforeRead(const File& f, uint64_t offset, size_t n);
    uint64_t size(const File& f);
    // The file is being closed (its descriptor goes; the journal keeps its own).
    void release(const File& f);
    // `f` was created by this transaction: taking it back removes the file.
    void created(const File& f);

private:
    struct FileState {
        uint32_t id = 0;
        std::string name;
        int fd = -1;                           // the journal's own descriptor of the file
        uint64_t originalLength = 0;
        bool createdNew = false;
        bool declared = false;                 // its record is in the journal
        std::map<uint64_t, uint64_t> saved;    // ranges [start, end) whose originals are journaled
        uint64_t heldLow = UINT64_MAX, heldHigh = 0;  // range of held writes
    };
    struct Held {
        FileState* file;
        uint64_t offset;
        size_t at;   // where its bytes begin in held_
        size_t n;
    };

    FileState& stateOf(const File& f);
    FileState* findState(const File& f);
    // Journals what the held writes (and a truncation of `cut` to `cutTo`) would overwrite,
    // syncs the journal, then makes the writes.
    void writeHeld(FileState* cut = nullptr, uint64_t cutTo = 0);
    // Journal records go to pending_ first; writePending() writes them to the journal file
    // (creating it), syncJournal() writes the rest and syncs the journal (and, when it was just
    // created, its folder).
    void declare(FileState& s);
    void saveOriginals(FileState& s, uint64_t from, uint64_t to);
    void writePending();
    void syncJournal();
    void clear() noexcept;
    // The message for a journal that cannot be made, written or removed (system error `err`).
    std::string cannotWriteJournal(int err) const;

    std::filesystem::path main_;
    std::filesystem::path path_;
    std::string tableName_;
    bool active_ = false;
    int depth_ = 0;
    int jfd_ = -1;             // the journal file, once created
    uint64_t jsize_ = 0;
    uint64_t nonce_ = 0;
    std::map<std::pair<uint64_t, uint64_t>, FileState> files_;  // by (device, inode)
    std::unordered_map<int, FileState*> byFd_;
    bool unsynced_ = false;    // records written to the journal since its last sync
    bool fresh_ = false;       // created since its last sync
    std::vector<Held> held_;
    HeldBytes heldData_;
    std::vector<uint8_t> pending_;
};

} // namespace kalvio::io
