/*
 * Parses minisign public keys and signatures with libsodium and checks Ed25519 signatures against
 * them. A key decodes to the tag "Ed", an 8-byte id and a 32-byte key. A signature decodes to "Ed"
 * (data signed as is) or "ED" (its BLAKE2b-512 hash signed), the key id and 64 signature bytes,
 * followed by a trusted comment and that comment's own signature. LoadUpdateKeys gathers the keys,
 * and FindUpdateKey picks one by the signature's id. CommentSigned and then DataSigned, FileSigned
 * or a SignatureCheck fed with Add and finished with Verified decide the result.
 */
#include "core/signature.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/log.h"
#include "base/textformat.h"
#include "platform/fs.h"
#include "platform/ownership.h"

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trusted prefix includes its space, so the comment text starts after it.
constexpr std::string_view kTrusted = "trusted comment: ";
// A key file is two short lines; anything much longer is not one.
constexpr std::size_t kKeyFileMax = 4096;

void InitSodium() {
  // Safe from any thread; it fails only without a source of randomness,
  // which checking a signature does not need.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

// Splits on '\n' and drops one trailing '\r' per line. A final newline adds no empty line, but
// inner empty lines stay: "a\r\n\nb\n" gives "a", "", "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  }
  return lines;
}

// Base64 of exactly `size` bytes.
bool Decode(std::string_view b64, unsigned char* out, std::size_t size) {
  std::size_t len = 0;
  const char* end = nullptr;
  // Without an ignore set, any whitespace or stray character stops decoding early, and the end
  // check then rejects it.
  if (sodium_base642bin(out, size, b64.data(), b64.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  // The text must fill exactly `size` bytes and be consumed to its end; shorter or longer input is
  // refused.
  return len == size && end == b64.data() + b64.size();
}

// The key of one file of a key directory, when the file may be trusted.
void LoadKeyFile(unsigned dwThread, const std::string& path, bool root_only, std::vector<UpdateKey>* keys) {
  std::string text;
  platform::Ownership owner;
  int err = 0;
  if (!platform::ReadOwnedFile(path, kKeyFileMax, &text, &owner, &err)) {
    Log(dwThread, "Update: chave %s recusada: erro %d (%s)", path.c_str(), err, std::strerror(err));
    return;
  }
  // Keys of the system directory must be writable only by root; elsewhere, only by their owner.
  if (root_only ? !platform::OnlyRootWrites(owner) : !platform::OnlyOwnerWrites(owner)) {
    Log(dwThread, "Update: chave %s recusada: pode ser alterada por %s (dono %u, modo %04o)", path.c_str(),
        root_only ? "outro usuario alem do root" : "outros usuarios", owner.uid, owner.mode);
    return;
  }
  UpdateKey key;
  if (!ParseUpdateKey(text, &key)) {
    Log(dwThread, "Update: chave %s recusada: nao e uma chave publica minisign", path.c_str());
    return;
  }
  key.origin = path;
  keys->push_back(key);
}

void LoadKeyDir(unsigned dwThread, const std::string& dir, bool root_only, bool must_exist,
                std::vector<UpdateKey>* keys) {
  platform::Ownership owner;
  int err = 0;
  // A missing directory is silent only when it need not exist; any other error is logged.
  if (!platform::GetOwnership(dir, &owner, &err)) {
    if (must_exist || err != ENOENT)
      Log(dwThread, "Update: diretorio de chaves %s: erro %d (%s)", dir.c_str(), err, std::strerror(err));
    return;
  }
  if (!owner.directory) {
    Log(dwThread, "Update: diretorio de chaves %s recusado: nao e um diretorio", dir.c_str());
    return;
  }
  if (root_only ? !platform::OnlyRootWrites(owner) : !platform::OnlyOwnerWrites(owner)) {
    Log(dwThread, "Update: diretorio de chaves %s recusado: pode ser alterado por %s (dono %u, modo %04o)",
        dir.c_str(), root_only ? "outro usuario alem do root" : "outros usuarios", owner.uid, owner.mode);
    return;
  }
  for (const std::string& name : platform::ListDir(dir)) {
    // Only visible files named "<something>.pub" are read, so ".pub" itself and ".x.pub" are
    // skipped.
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".pub") != 0 || name[0] == '.') continue;
    LoadKeyFile(dwThread, platform::JoinPath(dir, name), root_only, keys);
  }
}

}  // namespace

bool ParseUpdateKey(std::string_view text, UpdateKey* out) {
  InitSodium();
  std::string_view b64;
  for (std::string_view line : Lines(text)) {
    if (line.empty() || line.substr(0, kUntrusted.size()) == kUntrusted) continue;
    // A second line that is neither empty nor an untrusted comment rejects the text rather than
    // choosing one key.
    if (!b64.empty()) return false;  // one key per text
    b64 = line;
  }
  while (!b64.empty() && (b64.back() == ' ' || b64.back() == '\t')) b64.remove_suffix(1);
  while (!b64.empty() && (b64.front() == ' ' || b64.front() == '\t')) b64.remove_prefix(1);
  // Two tag bytes, eight of key id and thirty-two of Ed25519 public key, 42 in all.
  unsigned char raw[2 + 8 + 32];
  if (b64.empty() || !Decode(b64, raw, sizeof raw) || raw[0] != 'E' || raw[1] != 'd') return false;
  std::memcpy(out->id.data(), raw + 2, 8);
  std::memcpy(out->key.data(), raw + 10, 32);
  return true;
}

bool ParseUpdateSignature(std::string_view text, UpdateSignature* out, std::string* why) {
  InitSodium();
  auto fail = [&](const char* reason) {
    *why = reason;
    return false;
  };
  const std::vector<std::string_view> lines = Lines(text);
  // The four lines are the untrusted comment, signature, trusted comment and comment signature;
  // any lines after them are ignored.
  if (lines.size() < 4) return fail("assinatura incompleta");
  if (lines[0].substr(0, kUntrusted.size()) != kUntrusted) return fail("assinatura sem comentario inicial");
  unsigned char raw[2 + 8 + 64];
  if (!Decode(lines[1], raw, sizeof raw)) return fail("assinatura ilegivel");
  // 'D' marks a signature over the hash of the data rather than the data itself.
  if (raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D')) return fail("algoritmo de assinatura desconhecido");
  out->prehashed = raw[1] == 'D';
  std::memcpy(out->key_id.data(), raw + 2, 8);
  std::memcpy(out->signature.data(), raw + 10, 64);
  if (lines[2].substr(0, kTrusted.size()) != kTrusted) return fail("assinatura sem comentario confiavel");
  out->trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (!Decode(lines[3], out->comment_signature.data(), out->comment_signature.size()))
    return fail("assinatura do comentario ilegivel");
  return true;
}

std::string KeyIdText(const KeyId& id) {
  // minisign shows the 8 bytes as a little-endian number.
  std::string text;
  // Bytes go from the last to the first: an id stored as 01 02 … 08 prints "0807060504030201".
  for (std::size_t i = id.size(); i-- > 0;) text += Fmt("%02X", id[i]);
  return text;
}

// The first key with the id wins, so the order given by LoadUpdateKeys settles duplicates.
const UpdateKey* FindUpdateKey(const UpdateSignature& sig, const std::vector<UpdateKey>& keys) {
  for (const UpdateKey& key : keys)
    if (key.id == sig.key_id) return &key;
  return nullptr;
}

bool CommentSigned(const UpdateSignature& sig, const UpdateKey& key) {
  InitSodium();
  if (key.id != sig.key_id) return false;
  // The comment's signature covers the 64 data-signature bytes followed by the comment text, which
  // ties the comment to that signature.
  std::string message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  message += sig.trusted_comment;
  return crypto_sign_verify_detached(sig.comment_signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

bool DataSigned(const UpdateSignature& sig, const UpdateKey& key, std::string_view data) {
  InitSodium();
  if (key.id != sig.key_id) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!sig.prehashed)
    return crypto_sign_verify_detached(sig.signature.data(), bytes, data.size(), key.key.data()) == 0;
  // A BLAKE2b hash of the whole data, 64 bytes long, is what a prehashed signature signs.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
  return crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data()) == 0;
}

SignatureCheck::SignatureCheck(const UpdateSignature& sig, const UpdateKey& key) : sig_(sig), key_(key) {
  // state_ is raw storage for libsodium's hash state, so its size and alignment are checked at
  // compile time.
  static_assert(sizeof state_ >= sizeof(crypto_generichash_state) && alignof(crypto_generichash_state) <= 64);
  InitSodium();
  if (sig_.prehashed)
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0,
                            crypto_generichash_BYTES_MAX);
}

void SignatureCheck::Add(std::string_view piece) {
  if (!sig_.prehashed) {
    // Without prehashing, the whole content is buffered in memory until Verified.
    content_.append(piece);
    return;
  }
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                            reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

// Finishes the hash state, so every Add must come before it.
bool SignatureCheck::Verified() {
  if (key_.id != sig_.key_id) return false;
  if (!sig_.prehashed) return DataSigned(sig_, key_, content_);
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), hash, sizeof hash);
  return crypto_sign_verify_detached(sig_.signature.data(), hash, sizeof hash, key_.key.data()) == 0;
}

bool FileSigned(const UpdateSignature& sig, const UpdateKey& key, const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return false;
  SignatureCheck check(sig, key);
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) check.Add(std::string_view(buf, n));
  // A read error fails the check even if the bytes read so far would verify.
  if (std::ferror(f.get())) return false;
  return check.Verified();
}

// Keys come in order: built-in, then the system directory (root-writable only, may be absent),
// then the staging directory (owner-writable only, must exist). Rejected keys are logged and
// skipped.
std::vector<UpdateKey> LoadUpdateKeys(unsigned dwThread, const UpdateKeySources& sources) {
  std::vector<UpdateKey> keys;
  if (!sources.built_in.empty()) {
    UpdateKey key;
    if (ParseUpdateKey(sources.built_in, &key)) {
      key.origin = "embutida";
      keys.push_back(key);
    } else {
      Log(dwThread, "Update: chave embutida recusada: nao e uma chave publica minisign");
    }
  }
  if (!sources.system_dir.empty()) LoadKeyDir(dwThread, sources.system_dir, true, false, &keys);
  if (!sources.staging_dir.empty()) LoadKeyDir(dwThread, sources.staging_dir, false, true, &keys);
  return keys;
}
