#pragma once
// Reading and writing whole files, with the system's messages.
#include <cstddef>
#include <string>
#include <string_view>

namespace zds {

// All bytes of a file. Throws "Datei <path> kann nicht geöffnet werden. <reason>".
std::string ReadFileBytes(const std::string& path);

// All bytes of a file, read into memory of their own that is not cleared first (a large file costs
// one copy from the system, nothing more). `arrived`, when given, is called after every read with
// the bytes read so far, so that a caller can check them while they are still in the processor's
// caches; what it throws ends the reading and goes to the caller. Throws "Datei <path> kann nicht
// geöffnet werden. <reason>", as ReadFileBytes. Unlike a mapping of the file itself, the bytes stay
// readable when another program shortens the file meanwhile.
class FileBytes {
  public:
    template <class Arrived>
    FileBytes(const std::string& path, const Arrived& arrived) {
        Read(
            path, [](const void* a, std::string_view sofar) { (*static_cast<const Arrived*>(a))(sofar); },
            &arrived);
    }
    explicit FileBytes(const std::string& path) { Read(path, nullptr, nullptr); }
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    std::string_view View() const { return {data_, size_}; }
    // Gives the memory back at once.
    void Release() noexcept;

  private:
    using Callback = void (*)(const void*, std::string_view);
    void Read(const std::string& path, Callback arrived, const void* context);
    char* data_ = nullptr;
    std::size_t size_ = 0;      // bytes read
    std::size_t capacity_ = 0;  // bytes mapped
};

// Replaces the file's content safely and durably. Where it is safe, through a temporary file in the
// same folder (a short name of its own, so that a target name at the system's length limit still
// saves), flushed, renamed over the target, and the folder flushed after the rename. Where a rename
// would change what the user has, the file is written in place once the whole text is known: a
// target that is not a regular file (a FIFO), a file with more than one hard link, or a file in a
// folder that takes no new file. An existing file keeps its permission bits, and its owner and group
// where the system allows. On any failure before the final step the target stays as it was, no
// temporary file is left, and "Datei \"<path>\" kann nicht erstellt werden. <reason>" is thrown.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

// The same in pieces, for writers that produce large files as they go: the constructor decides the
// way and creates the temporary file, Write appends (and starts the disk writing of every few MiB
// written, so that the disk works while the writer builds the next piece; an in-place write holds
// the pieces until Commit), Commit writes what is held, flushes the file to the disk and renames it
// over the target. A failure anywhere, or destruction without Commit, removes the temporary file
// and leaves the target as it was. Failures throw the message above.
class AtomicFile {
  public:
    explicit AtomicFile(const std::string& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void Write(std::string_view bytes);
    void Commit();
    // True when the target is rewritten in place instead of replaced by a rename.
    bool InPlace() const { return inPlace_; }

  private:
    [[noreturn]] void Fail(int err);
    void Abandon() noexcept;
    void CommitInPlace();
    std::string path_;    // as the caller named it, for the message
    std::string target_;  // the file replaced (a symbolic link's target)
    std::string temp_;
    int fd_ = -1;
    bool inPlace_ = false;
    bool committed_ = false;
    std::string held_;  // in place: the whole text, written by Commit
    static constexpr std::size_t kWritebackStep = std::size_t{4} << 20;  // bytes
    std::size_t written_ = 0;  // bytes written to the temporary file
    std::size_t started_ = 0;  // bytes whose disk writing has been started
};

// The system's reason for an error number, in the platform's German words and without a final full
// stop ("Zugriff verweigert"); the text that follows the file messages above.
std::string SystemErrorText(int errnum);

}  // namespace zds
