// Picture files between the blob store and backup archives: measured, appended after an archive's
// prefix with their size and digest checked again, and restored through part files whose digest is
// checked before they are renamed into place. Pictures are streamed, never held whole, and are moved
// sealed, as the blob store holds them.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <memory>

#include "backup.hpp"
#include "backup/files.hpp"
#include "blob_crypto.hpp"

namespace vondo::backup {
namespace {

namespace fs = std::filesystem;
using files::cause;
using files::Fd;

// Moves picture files into and out of archives, with copy_hashed as the shared core: it reads a
// fixed number of bytes, optionally writes them on, and hashes them in the same pass. blob_digests
// uses it to measure, append_blobs to copy to the archive's end, and restore_blobs to copy from an
// offset into a part file. Because copying and hashing are one pass, a wrong digest shows up only
// after the bytes are written. Restoring therefore renames a part file into place only once its
// digest matches, while appending reports an error and leaves the archive longer.
constexpr std::size_t kCopyBuffer = 1 << 20;

// Ties the hash context to its unique_ptr, so the early error returns in copy_hashed release it.
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

/**
 * Copies exactly `count` bytes from `source` (to `destination` when it is open, else nowhere) and
 * answers their SHA-256 as 64 lower-case hex digits. Reads never ask for more than the bytes still
 * missing, so nothing beyond `count` is read.
 */
Result<std::string> copy_hashed(int source, int destination, std::uint64_t count) {
  // Reading starts at the source's current position, so the caller seeks first if it needs to. A
  // count of 0 reads nothing and gives the digest of empty input.
  std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return fail("Unable to read a picture: no SHA-256");
  }
  std::vector<std::uint8_t> buffer(kCopyBuffer);
  std::uint64_t copied = 0;
  while (copied < count) {
    // For a count of 2,500,000 and full reads, the requests are 1,048,576, 1,048,576 and 402,848
    // bytes. The cap matters in an archive, where the next picture may follow directly.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBuffer, count - copied));
    const ssize_t n = ::read(source, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Unable to read a picture: " + cause(errno));
    // An early end is an error, so a digest is never returned for fewer bytes than asked for.
    if (n == 0) return fail("A picture ended early.");
    const auto got = static_cast<std::size_t>(n);
    // Hashes the bytes actually read, which may be fewer than requested.
    EVP_DigestUpdate(digest.get(), buffer.data(), got);
    if (destination >= 0) {
      if (int error = files::write_all(destination, {buffer.data(), got})) {
        return fail("Unable to write the backup: " + cause(error));
      }
    }
    copied += got;
  }
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.get(), hash, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // SHA-256 yields 32 bytes, hence 64 digits, in the lower case that the callers' plain string
  // comparison relies on.
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[hash[i] >> 4]);
    text.push_back(kHex[hash[i] & 0x0f]);
  }
  return text;
}

fs::path part_path(const fs::path& blob) {
  fs::path part = blob;
  // Appends to the file name itself, where the / operator would add a component. The part file
  // thus sits beside its target, and the later rename stays within one folder.
  part += ".part";
  return part;
}

}  // namespace

Result<std::vector<std::optional<BlobDigest>>> blob_digests(const std::vector<std::string>& ids) {
  std::vector<std::optional<BlobDigest>> digests;
  digests.reserve(ids.size());
  for (const auto& id : ids) {
    auto path = blob_crypto::vondo_blob_path(id);
    if (!path.ok()) return path.error();
    Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok() && errno == ENOENT) {
      // The empty entry keeps the answer aligned with `ids`: position i always describes ids[i].
      digests.emplace_back();
      continue;
    }
    if (!fd.ok()) return fail("Unable to read a picture: " + cause(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(cause(errno));
    // The size is fixed before hashing. A file that grows meanwhile is hashed up to this size, and
    // one that shrinks gives an error, so size and digest describe the same bytes.
    const auto size = static_cast<std::uint64_t>(info.st_size);
    auto sha = copy_hashed(fd.get(), -1, size);
    if (!sha.ok()) return sha.error();
    digests.emplace_back(BlobDigest{size, *sha});
  }
  return digests;
}

Result<std::uint64_t> append_blobs(std::string_view name, const std::vector<ArchiveBlob>& blobs) {
  auto path = archive_path(name);
  if (!path.ok()) return path.error();
  // Pictures follow whatever the archive already holds, without gaps. After a 1000-byte prefix,
  // pictures of 300 and 200 bytes start at 1000 and 1300, and the answer is 1500.
  Fd archive(::open(path->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!archive.ok()) return fail("Unable to open the backup: " + cause(errno));
  for (const auto& blob : blobs) {
    auto blob_path = blob_crypto::vondo_blob_path(blob.id);
    if (!blob_path.ok()) return blob_path.error();
    Fd file(::open(blob_path->c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.ok()) return fail("A picture went missing while the backup was made. Try again.");
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(cause(errno));
    // Catches a changed length before any byte of this picture reaches the archive.
    if (static_cast<std::uint64_t>(info.st_size) != blob.size) {
      return fail("A picture changed while the backup was made. Try again.");
    }
    auto sha = copy_hashed(file.get(), archive.get(), blob.size);
    if (!sha.ok()) return sha.error();
    // Catches a change that kept the length; this picture's bytes are already appended by now.
    if (*sha != blob.sha256) return fail("A picture changed while the backup was made. Try again.");
  }
  // One flush after the last picture covers all the appended data.
  if (::fsync(archive.get()) != 0) return fail("Unable to write the backup: " + cause(errno));
  struct stat info {};
  if (::fstat(archive.get(), &info) != 0) return fail(cause(errno));
  if (int error = archive.close()) return fail("Unable to write the backup: " + cause(error));
  return static_cast<std::uint64_t>(info.st_size);
}

Result<RestoredBlobs> restore_blobs(std::string_view name, const std::vector<LocatedBlob>& blobs) {
  auto path = archive_path(name);
  if (!path.ok()) return path.error();
  Fd archive(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (!archive.ok()) return fail("Unable to open the backup: " + cause(errno));
  RestoredBlobs counts;
  for (const auto& blob : blobs) {
    auto blob_path = blob_crypto::vondo_blob_path(blob.id);
    if (!blob_path.ok()) return blob_path.error();
    // The lock is taken per picture, so other writers can get in between two of them. It spans the
    // existence test through the rename, which keeps another holder of the lock from storing the
    // same picture in between.
    Status step = blob_crypto::with_blob_write_lock([&]() -> Status {
      // An id listed twice is written the first time and counted as present the second.
      if (blob_crypto::blob_file_exists(*blob_path)) {
        ++counts.present;
        return ok_status();
      }
      // Seeks for each picture, so the list may be in any order. An offset past the end still
      // succeeds here, and copy_hashed then reports the early end.
      if (::lseek(archive.get(), static_cast<off_t>(blob.offset), SEEK_SET) < 0) return fail(cause(errno));
      const fs::path part = part_path(*blob_path);
      // O_TRUNC clears a part file left by an interrupted restore, so old bytes cannot trail the
      // new ones.
      Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!out.ok()) return fail("Unable to write a picture: " + cause(errno));
      auto sha = copy_hashed(archive.get(), out.get(), blob.size);
      // Flushed before the rename, so the final name does not appear ahead of its contents after a
      // crash. Flush and close run even after a failed copy, and their results are kept so that
      // one check below handles all three; a copy error is reported first.
      const int synced = ::fsync(out.get()) == 0 ? 0 : errno;
      const int closed = out.close();
      if (!sha.ok() || synced != 0 || closed != 0) {
        ::unlink(part.c_str());
        if (!sha.ok()) return sha.error();
        return fail(cause(synced != 0 ? synced : closed));
      }
      if (*sha != blob.sha256) {
        ::unlink(part.c_str());
        return fail("A picture in this backup is damaged.");
      }
      if (::rename(part.c_str(), blob_path->c_str()) != 0) {
        // Saved first because unlink may overwrite errno.
        const int error = errno;
        ::unlink(part.c_str());
        return fail("Unable to write a picture: " + cause(error));
      }
      ++counts.written;
      return ok_status();
    });
    // The first failure ends the restore and the counts are not returned. Running it again counts
    // the pictures already stored as present and carries on with the rest.
    if (!step.ok()) return step.error();
  }
  // On success, written and present add up to the length of the list.
  return counts;
}

}  // namespace vondo::backup
