#include "text/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/error.h"

namespace zds {

namespace {

constexpr const char* kPathNotFound = "Das System kann den angegebenen Pfad nicht finden";

// The folder part of a path ("." for a bare file name).
std::string FolderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool FolderExists(const std::string& path) {
    struct stat st {};
    return ::stat(FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT means a missing file or a missing folder on the way; the platform tells the two apart.
std::string ReasonFor(int err, const std::string& path) {
    if (err == ENOENT && !FolderExists(path)) return kPathNotFound;
    return SystemErrorText(err);
}

[[noreturn]] void ThrowOpen(const std::string& path, int err) {
    throw Error("Datei " + path + " kann nicht geöffnet werden. " + ReasonFor(err, path));
}

[[noreturn]] void ThrowCreate(const std::string& path, int err) {
    throw Error("Datei \"" + path + "\" kann nicht erstellt werden. " + ReasonFor(err, path));
}

// One read of up to n bytes, resumed after an interruption; returns the bytes read, 0 at the end. A
// failure closes the file and throws the open message.
std::size_t ReadOrThrow(int fd, char* into, std::size_t n, const std::string& path) {
    for (;;) {
        const ssize_t k = ::read(fd, into, n);
        if (k >= 0) return static_cast<std::size_t>(k);
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        ThrowOpen(path, err);
    }
}

// Writes all bytes, resuming after partial writes and interruptions. Returns 0 or the error number.
int WriteAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // Chunks keep single writes below the limits some file systems put on one call.
        std::size_t chunk = left < (std::size_t{1} << 30) ? left : (std::size_t{1} << 30);
        ssize_t n = ::write(fd, p, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::string SystemErrorText(int errnum) {
    switch (errnum) {
        case ENOENT:
            return "Das System kann die angegebene Datei nicht finden";
        case ENOTDIR:
        case ELOOP:
            return kPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return "Zugriff verweigert";
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden";
        case EROFS:
            return "Das Medium ist schreibgeschützt";
        case ENAMETOOLONG:
            return "Der Dateiname oder die Erweiterung ist zu lang";
        case EBUSY:
        case ETXTBSY:
            return "Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess "
                   "verwendet wird";
        case EMFILE:
        case ENFILE:
            return "Das System kann die Datei nicht öffnen";
        case EIO:
            return "Die Anforderung konnte wegen eines E/A-Gerätefehlers nicht ausgeführt werden";
        case EINVAL:
            return "Die Syntax für den Dateinamen, Verzeichnisnamen oder die Datenträgerbezeichnung ist "
                   "falsch";
        case ENOMEM:
            return "Nicht genügend Speicher verfügbar, um diesen Befehl zu verarbeiten";
        case EFBIG:
            return "Die Datei ist zu groß";
        default:
            return "Systemfehler " + std::to_string(errnum);
    }
}

std::string ReadFileBytes(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowOpen(path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        ThrowOpen(path, err);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        ThrowOpen(path, EISDIR);
    }
    std::string bytes;
    // The size is a hint only: the file may grow or shrink while it is read, and pipes report none.
    std::size_t capacity = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    try {
        bytes.resize(capacity > 0 ? capacity : 65536);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        ThrowOpen(path, ENOMEM);
    }
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            // Full: a small probe tells the end of the file from a file that grew, so a file read
            // at its stated size never costs a second, doubled buffer.
            char probe[4096];
            const std::size_t n = ReadOrThrow(fd, probe, sizeof probe, path);
            if (n == 0) break;
            try {
                bytes.resize(bytes.size() * 2);
            } catch (const std::bad_alloc&) {
                ::close(fd);
                ThrowOpen(path, ENOMEM);
            }
            std::memcpy(bytes.data() + used, probe, n);
            used += n;
            continue;
        }
        const std::size_t n = ReadOrThrow(fd, bytes.data() + used, bytes.size() - used, path);
        if (n == 0) break;
        used += n;
    }
    ::close(fd);
    bytes.resize(used);
    return bytes;
}

FileBytes::~FileBytes() {
    Release();
}

void FileBytes::Release() noexcept {
    if (data_) ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void FileBytes::Read(const std::string& path, Callback arrived, const void* context) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowOpen(path, errno);
    const auto fail = [&](int err) {
        ::close(fd);
        Release();
        ThrowOpen(path, err);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(errno);
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    // Fresh pages from the system come cleared already; a std::string would clear them once more.
    // The size is a hint only: the file may grow or shrink while it is read, and pipes report none.
    // One byte more than the stated size lets the last read see the end without a second buffer.
    const auto reserve = [&](std::size_t capacity) {
        void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) fail(ENOMEM);
        if (size_ > 0) std::memcpy(p, data_, size_);
        const std::size_t kept = size_;
        if (data_) ::munmap(data_, capacity_);
        data_ = static_cast<char*>(p);
        capacity_ = capacity;
        size_ = kept;
    };
    reserve(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536);
    // Pieces of 1 MiB: what a caller checks after each read is still in the caches.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    for (;;) {
        if (size_ == capacity_) reserve(capacity_ * 2);
        const std::size_t want = capacity_ - size_ < kPiece ? capacity_ - size_ : kPiece;
        const ssize_t n = ::read(fd, data_ + size_, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (n == 0) break;
        size_ += static_cast<std::size_t>(n);
        if (arrived) {
            try {
                arrived(context, View());
            } catch (...) {
                ::close(fd);
                Release();
                throw;
            }
        }
    }
    ::close(fd);
}

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
    // Replace the file a symbolic link points to, not the link.
    target_ = path;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) ThrowCreate(path_, EISDIR);
    // The rename of Commit would replace a write-protected file too; writing it in place would not.
    if (exists && ::access(target_.c_str(), W_OK) != 0) ThrowCreate(path_, errno);
    const std::string folder = FolderOf(target_);
    // A rename would turn a FIFO or a device into a regular file, cut the other names of a hard-linked
    // file off from the new content, and is impossible in a folder that takes no new file; those are
    // written in place.
    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1 || ::access(folder.c_str(), W_OK | X_OK) != 0)) {
        inPlace_ = true;
        return;
    }

    // The temporary file lives in the target's folder so that the final rename stays on one file
    // system and replaces the target in one step. Its name is short whatever the target's length, and
    // O_EXCL with a fresh name never reuses a stranger's file.
    static std::atomic<unsigned> counter{0};
    const std::string prefix =
        folder == "." && target_.find('/') == std::string::npos ? std::string() : folder + "/";
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = prefix + ".zds" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) ThrowCreate(path_, errno);
    if (exists) {
        // Owner and group first (a change of owner may clear the set-id bits), then the permission
        // bits. Failing to copy either is not fatal: the content matters more. A user who may not give
        // the file away may still give it a group of theirs.
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
        (void)::fchmod(fd_, st.st_mode & 07777);
    }
}

AtomicFile::~AtomicFile() {
    Abandon();
}

void AtomicFile::Abandon() noexcept {
    held_ = std::string();
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temp_.c_str());
    fd_ = -1;
}

void AtomicFile::Fail(int err) {
    Abandon();
    ThrowCreate(path_, err);
}

void AtomicFile::Write(std::string_view bytes) {
    if (committed_ || (!inPlace_ && fd_ < 0)) ThrowCreate(path_, EBADF);
    if (inPlace_) {
        try {
            held_.append(bytes);
        } catch (const std::bad_alloc&) {
            Fail(ENOMEM);
        }
        return;
    }
    if (int err = WriteAll(fd_, bytes)) Fail(err);
    written_ += bytes.size();
#ifdef SYNC_FILE_RANGE_WRITE
    // Starts the disk writing of what has been written so far without waiting for it, so that it runs
    // while the caller builds the next piece and the fsync of Commit finds little left to do. Only a
    // hint: a failure here is ignored, the fsync reports what matters.
    if (written_ - started_ >= kWritebackStep) {
        (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                                SYNC_FILE_RANGE_WRITE);
        started_ = written_;
    }
#endif
}

void AtomicFile::CommitInPlace() {
    committed_ = true;
    // A FIFO's open waits for its reader, as any program writing to it would.
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) Fail(errno);
    const auto fail = [&](int err) {
        ::close(fd);
        Fail(err);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(errno);
    const bool regular = S_ISREG(st.st_mode);
    if (regular) {
        // What can be known before the first byte is overwritten is checked first: the size the
        // process may write, and the room on the disk (reserved without changing the file's size).
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            held_.size() > limit.rlim_cur)
            fail(EFBIG);
#ifdef FALLOC_FL_KEEP_SIZE
        if (!held_.empty() &&
            ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(held_.size())) != 0 &&
            (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
            fail(errno);
#endif
    }
    if (int err = WriteAll(fd, held_)) fail(err);
    if (regular && ::ftruncate(fd, static_cast<off_t>(held_.size())) != 0) fail(errno);
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) fail(errno);
    held_ = std::string();
    if (::close(fd) != 0) ThrowCreate(path_, errno);
}

void AtomicFile::Commit() {
    if (inPlace_ && !committed_) return CommitInPlace();
    if (fd_ < 0) ThrowCreate(path_, EBADF);
    committed_ = true;
    if (::fsync(fd_) != 0 && errno != EINVAL) Fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp_.c_str());
        ThrowCreate(path_, err);
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp_.c_str());
        ThrowCreate(path_, err);
    }
    // The new name is only durable once the folder is on the disk too; without this a power cut could
    // bring the old file back. The content is in place already, so a failure here is not reported.
    const int dir = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
    AtomicFile file(path);
    file.Write(bytes);
    file.Commit();
}

}  // namespace zds
