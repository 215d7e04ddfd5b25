// The signatures of the update files and the keys trusted to make them. A
// signature is a minisign signature file (Ed25519, over the file itself,
// "Ed", or over its BLAKE2b-512 hash, "ED"; with a trusted comment signed
// together with the signature), checked with libsodium against the
// publisher's public keys: one built into the program, the `*.pub` files of a
// directory only root can change, and those of a directory the environment
// names for a publisher's staging and the tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using KeyId = std::array<unsigned char, 8>;

struct UpdateKey {
  KeyId id{};
  std::array<unsigned char, 32> key{};
  std::string origin;  // where it came from, for the log
};

struct UpdateSignature {
  bool prehashed = false;  // "ED": the signature is over the file's BLAKE2b-512 hash
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> comment_signature{};
};

// A public key: the base64 line ("RW..."), or the text of a minisign public
// key file (a comment line, then that line). False when it is none.
bool ParseUpdateKey(std::string_view text, UpdateKey* out);
// A signature file's text; false with the reason in *why.
bool ParseUpdateSignature(std::string_view text, UpdateSignature* out, std::string* why);
// The key id as minisign shows it ("DEB42A5DA2C20141").
std::string KeyIdText(const KeyId& id);

// The trusted key that made the signature, or null.
const UpdateKey* FindUpdateKey(const UpdateSignature& sig, const std::vector<UpdateKey>& keys);
// True when the trusted comment was signed by the key together with the
// signature.
bool CommentSigned(const UpdateSignature& sig, const UpdateKey& key);
// True when the signature is the key's over the data, or over the file's
// content (false also when the file cannot be read).
bool DataSigned(const UpdateSignature& sig, const UpdateKey& key, std::string_view data);
bool FileSigned(const UpdateSignature& sig, const UpdateKey& key, const std::string& path);

// The same check over content that arrives in pieces (a staged file read
// back through its open descriptor): a signature over the hash needs no
// more memory than a piece; a legacy one, over the content itself, keeps it.
class SignatureCheck {
 public:
  SignatureCheck(const UpdateSignature& sig, const UpdateKey& key);
  void Add(std::string_view piece);
  bool Verified();

 private:
  const UpdateSignature& sig_;
  const UpdateKey& key_;
  std::string content_;                       // legacy signatures
  alignas(64) unsigned char state_[384] = {};  // the hash's state (crypto_generichash_state)
};

// Where the trusted keys come from.
struct UpdateKeySources {
  std::string built_in{};     // the key built into the program (may be empty)
  std::string system_dir{};   // *.pub files, trusted only when root alone can change them and their directory
  std::string staging_dir{};  // *.pub files of a publisher's staging or the tests (may be empty)
};
// The trusted keys; a directory or file refused, or a key that cannot be
// read, is logged with the reason and left out.
std::vector<UpdateKey> LoadUpdateKeys(unsigned dwThread, const UpdateKeySources& sources);
