#include "libvirtclient/move/volume_copy.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>

#include "libvirtclient/errors.h"
#include "libvirtclient/move/move.h"

namespace tovik::libvirtclient::move {

namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// SHA-256 of a volume's content, holes counted as the zeros they read as.
class ContentDigest {
 public:
  ContentDigest() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
  void Data(const char* bytes, std::size_t length) { EVP_DigestUpdate(context_.get(), bytes, length); }
  void Hole(std::uint64_t length) {
    static const std::array<char, 65536> zeros{};
    while (length > 0) {
      const std::size_t part = length < zeros.size() ? static_cast<std::size_t>(length) : zeros.size();
      EVP_DigestUpdate(context_.get(), zeros.data(), part);
      length -= part;
    }
  }
  std::string Final() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    return {reinterpret_cast<const char*>(digest.data()), length};
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestFree> context_;
};

// What the stream handlers share.
struct Transfer {
  virStreamPtr upload = nullptr;  // nullptr: only read (the check)
  ContentDigest digest;
  std::uint64_t done = 0;
  const CopyProgress* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  bool cancelled = false;
  bool upload_failed = false;
  core::Error upload_error;
};

int receivedData(virStreamPtr /*stream*/, const char* bytes, size_t length, void* opaque) {
  auto& transfer = *static_cast<Transfer*>(opaque);
  if (transfer.cancel->load()) {
    transfer.cancelled = true;
    return -1;
  }
  transfer.digest.Data(bytes, length);
  std::size_t sent = 0;
  while (transfer.upload != nullptr && sent < length) {
    const int count = virStreamSend(transfer.upload, bytes + sent, length - sent);
    if (count < 0) {
      transfer.upload_failed = true;
      transfer.upload_error = LastError();
      return -1;
    }
    sent += static_cast<std::size_t>(count);
  }
  transfer.done += length;
  if (transfer.progress != nullptr && *transfer.progress) (*transfer.progress)(transfer.done);
  return static_cast<int>(length);
}

int receivedHole(virStreamPtr /*stream*/, long long length, void* opaque) {
  auto& transfer = *static_cast<Transfer*>(opaque);
  if (transfer.cancel->load()) {
    transfer.cancelled = true;
    return -1;
  }
  transfer.digest.Hole(static_cast<std::uint64_t>(length));
  if (transfer.upload != nullptr && virStreamSendHole(transfer.upload, length, 0) != 0) {
    transfer.upload_failed = true;
    transfer.upload_error = LastError();
    return -1;
  }
  transfer.done += static_cast<std::uint64_t>(length);
  if (transfer.progress != nullptr && *transfer.progress) (*transfer.progress)(transfer.done);
  return 0;
}

// Reads the whole volume through `transfer` (sending on to its upload when set); the content's digest.
core::Result<std::string> readVolume(virConnectPtr connection, virStorageVolPtr volume, Transfer& transfer) {
  StreamPtr download(virStreamNew(connection, 0));
  if (!download) return LastError();
  if (virStorageVolDownload(volume, download.get(), 0, 0, VIR_STORAGE_VOL_DOWNLOAD_SPARSE_STREAM) != 0) {
    return LastError();
  }
  if (virStreamSparseRecvAll(download.get(), receivedData, receivedHole, &transfer) != 0) {
    core::Error error = LastError();
    virStreamAbort(download.get());
    if (transfer.cancelled) return core::Error(kMoveCancelled);
    if (transfer.upload_failed) return transfer.upload_error;
    return error;
  }
  if (virStreamFinish(download.get()) != 0) return LastError();
  return transfer.digest.Final();
}

}  // namespace

core::Status CopyVolume(virConnectPtr source, virStorageVolPtr from, virConnectPtr target, virStorageVolPtr to,
                        const CopyProgress& progress, const std::atomic<bool>& cancel) {
  const std::string name = virStorageVolGetName(from);
  StreamPtr upload(virStreamNew(target, 0));
  if (!upload) return LastError().Wrap("copying volume " + name);
  if (virStorageVolUpload(to, upload.get(), 0, 0, VIR_STORAGE_VOL_UPLOAD_SPARSE_STREAM) != 0) {
    return LastError().Wrap("copying volume " + name);
  }
  Transfer copy;
  copy.upload = upload.get();
  copy.progress = &progress;
  copy.cancel = &cancel;
  auto sent = readVolume(source, from, copy);
  if (!sent) {
    virStreamAbort(upload.get());
    if (IsCancelled(sent.error())) return sent.error();
    return sent.error().Wrap("copying volume " + name);
  }
  if (virStreamFinish(upload.get()) != 0) return LastError().Wrap("copying volume " + name);

  Transfer check;
  check.cancel = &cancel;
  auto stored = readVolume(target, to, check);
  if (!stored) {
    if (IsCancelled(stored.error())) return stored.error();
    return stored.error().Wrap("checking the copy of volume " + name);
  }
  if (*stored != *sent) return core::Error("the copy of volume " + name + " differs from its source");
  return {};
}

}  // namespace tovik::libvirtclient::move
