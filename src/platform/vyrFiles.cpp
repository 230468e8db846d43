#include "vyrFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "vyrPlatform_Exceptions.h"
#include "vyrText.h"

namespace vyr {

namespace {

// A descriptor closed when it goes.
class TFd {
public:
  explicit TFd(int aFd) : FFd(aFd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  int Release() { return std::exchange(FFd, -1); }

private:
  int FFd;
};

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
int OpenForReading(const std::string& aPath) { return ::open(aPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }

void CheckOpened(int aFd, const std::string& aPath, std::size_t aMaxBytes) {
  struct stat info {};
  if (::fstat(aFd, &info) != 0) throw TvyrException(aPath + ": " + std::strerror(errno) + ".");
  if (!S_ISREG(info.st_mode)) throw TvyrException(FormatText(cErrNotRegularFile, {aPath}));
  if (static_cast<unsigned long long>(info.st_size) > aMaxBytes)
    throw TvyrException(FormatText(cErrFileTooLarge, {aPath, std::to_string(aMaxBytes)}));
}

}  // namespace

std::optional<std::string> ReadRegularFile(const std::string& aPath, std::size_t aMaxBytes) {
  TFd file(OpenForReading(aPath));
  if (file.Get() < 0) return std::nullopt;
  CheckOpened(file.Get(), aPath, aMaxBytes);
  std::string bytes;
  char buffer[16384];
  for (;;) {  // bounded: a file that grows while it is read still stops at aMaxBytes + 1
    const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > aMaxBytes) throw TvyrException(FormatText(cErrFileTooLarge, {aPath, std::to_string(aMaxBytes)}));
  }
  return bytes;
}

bool CheckRegularFile(const std::string& aPath, std::size_t aMaxBytes) {
  TFd file(OpenForReading(aPath));
  if (file.Get() < 0) return false;
  CheckOpened(file.Get(), aPath, aMaxBytes);
  return true;
}

int OpenPrivateAppend(const std::string& aPath) {
  TFd file(::open(aPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, S_IRUSR | S_IWUSR));
  if (file.Get() < 0) return -1;
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) return -1;
  if (!S_ISREG(info.st_mode)) throw TvyrException(FormatText(cErrNotRegularFile, {aPath}));
  // A log made readable by others before: ours is fixed, another user's is not written to.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    if (info.st_uid != ::geteuid() || ::fchmod(file.Get(), S_IRUSR | S_IWUSR) != 0)
      throw TvyrException(aPath + " can be read or written by other users.");
  }
  const int flags = ::fcntl(file.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return file.Release();
}

void CheckPrivateFolder(const std::string& aFolder) {
  struct stat info {};
  if (::lstat(aFolder.c_str(), &info) != 0) throw TvyrException(std::strerror(errno));
  if (S_ISLNK(info.st_mode)) throw TvyrException("a symbolic link");
  if (!S_ISDIR(info.st_mode)) throw TvyrException("not a directory");
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw TvyrException("other users can write into it");
}

}  // namespace vyr
