/*
 * Checks key loading, text encryption and random ids through what callers can see: returned
 * values, error kinds and files on disk. Keys enter as configured text or as the bytes of a key
 * file, and the file fixture drives both routes through one load-or-create call in a fresh folder
 * for each test. The cipher fixture seals texts with a fixed key, then damages the sealed form
 * piece by piece to pin which kind of error each damage gives. The two helpers below turn expected
 * bytes into a key and a thrown error into its kind.
 */
#include "core/secret.hpp"

#include <sys/stat.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "core/random_uuid.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

// The caller must pass no more bytes than a key holds, as the copy has no bound of its own. Fewer
// bytes would leave zeros at the end.
SecretKey key_of(std::string_view bytes) {
    SecretKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// Runs the action and hands back the kind it threw, so a test can compare it in one line. An
// action that throws nothing is recorded as a failure here, so the Io returned then cannot let a
// test expecting Io pass. Exceptions of other types go through to the test framework.
SecretErrorKind error_kind(const std::function<void()>& action) {
    try {
        action();
    } catch (const SecretError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no SecretError";
    return SecretErrorKind::Io;
}

// Byte i of the decoded key has the value i, so a swapped or lost digit pair shows up. Upper and
// lower case digits are mixed to require that both decode.
const std::string kHex = "000102030405060708090a0B0c0D0e0F101112131415161718191a1b1c1d1e1f";
const SecretKey kHexKey = [] {
    SecretKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
}();

TEST(SecretKeyText, LengthDecidesBetweenRawAndHex) {
    const std::string ascii32 = "abcdefghijklmnopqrstuvwxyz012345";
    const std::string hex32 = "00112233445566778899aabbccddeeff";
    // Sixteen characters of two bytes each: the length that decides is counted in bytes, not
    // characters.
    const std::string utf8_32 = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                                "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
    EXPECT_EQ(parse_secret_key_text(ascii32), key_of(ascii32));
    EXPECT_EQ(parse_secret_key_text(hex32), key_of(hex32));  // never hex-decoded
    EXPECT_EQ(parse_secret_key_text(utf8_32), key_of(utf8_32));
    EXPECT_EQ(parse_secret_key_text(kHex), kHexKey);
    // In order: 63 digits, 65 digits, 64 characters with one that is no hex digit, nothing, 31
    // characters, and 64 characters with a blank among the digits.
    for (const std::string& bad : {kHex.substr(1), kHex + "0", "g" + kHex.substr(1), std::string(),
                                   std::string(31, 'a'), kHex.substr(0, 62) + " 1"}) {
        EXPECT_EQ(error_kind([&] { parse_secret_key_text(bad); }), SecretErrorKind::InvalidKey) << bad;
    }
}

TEST(SecretKeyBytes, RawThirtyTwoBytesOrTrimmedText) {
    // The explicit length 6 keeps the zero byte, which would otherwise end the literal. With the
    // 26 bytes after it this makes exactly 32, and the line ends and blanks inside must survive as
    // key bytes.
    const std::string raw = std::string("\xff\x00\n\r \t", 6) + std::string(26, '\x80');
    EXPECT_EQ(parse_secret_key_bytes(raw), key_of(raw));
    EXPECT_EQ(parse_secret_key_bytes(kHex + "\n"), kHexKey);
    EXPECT_EQ(parse_secret_key_bytes("\t" + kHex + " \r\n"), kHexKey);
    // 34 bytes in the file, 32 once the blank and the line end are trimmed, so the rest is taken
    // as a raw key.
    EXPECT_EQ(parse_secret_key_bytes(" abcdefghijklmnopqrstuvwxyz012345\n"), key_of("abcdefghijklmnopqrstuvwxyz012345"));
    // The last one is 62 digits and a line end: trimming leaves a length that is neither 32 nor
    // 64.
    for (const std::string& bad : {std::string(), std::string("\n"), std::string(33, '\xff'), kHex.substr(2) + "\n"}) {
        EXPECT_EQ(error_kind([&] { parse_secret_key_bytes(bad); }), SecretErrorKind::InvalidKey);
    }
}

// The root folder is not made here, so a test may start without it. Tests that leave the
// configured key alone rely on its default sending the load to the key file.
class SecretKeyFile : public ::testing::Test {
protected:
    std::filesystem::path root() const { return dir_ / "data"; }
    std::filesystem::path key_file() const { return root() / "secret.key"; }
    // Counts what lies directly in the root folder, which must exist, since the iterator throws
    // otherwise.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(root()), {}));
    }
    testing::TempDir dir_;
    AppConfig config_;
};

TEST_F(SecretKeyFile, CreatesAPrivateKeyFileOnceAndReadsItBack) {
    const auto nested = root() / "a/b";
    const SecretKey first = load_or_create_secret_key(config_.secret_key, nested);
    const auto file = nested / "secret.key";
    // The file holds the raw key bytes, not their hex form.
    EXPECT_EQ(testing::read_text_file(file), std::string(first.begin(), first.end()));
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The mask drops bits such as set-group-id, which a new folder can inherit from its parent;
    // only the owner, group and other bits must match.
    EXPECT_EQ(std::filesystem::status(nested).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(nested), {}), 1);  // no temporary left
    EXPECT_EQ(load_or_create_secret_key(config_.secret_key, nested), first);
    EXPECT_NE(first, SecretKey{});
}

TEST_F(SecretKeyFile, ReadsTextKeyFilesAndLeavesBadOnesUntouched) {
    testing::write_text_file(key_file(), kHex + "\n");
    EXPECT_EQ(load_or_create_secret_key(config_.secret_key, root()), kHexKey);

    // An empty file counts as a bad key, not as a missing one. Replacing it would lose whatever
    // had been encrypted with the key it should have held, so the content and the entry count must
    // stay as they were.
    for (const std::string& bad : {std::string(), std::string("not a key\n")}) {
        testing::write_text_file(key_file(), bad);
        EXPECT_EQ(error_kind([&] { load_or_create_secret_key(config_.secret_key, root()); }), SecretErrorKind::InvalidKey);
        EXPECT_EQ(testing::read_text_file(key_file()), bad);
        EXPECT_EQ(entries(), 1u);
    }
}

TEST_F(SecretKeyFile, ConfiguredKeyWinsAndIsNeverReplacedByTheFile) {
    // U+3000 is the ideographic space, three bytes in UTF-8, so trimming has to know more than
    // ASCII blanks.
    config_.secret_key = "  " + kHex + "\u3000";
    EXPECT_EQ(load_or_create_secret_key(config_.secret_key, root()), kHexKey);
    EXPECT_FALSE(std::filesystem::exists(key_file()));

    load_or_create_secret_key(std::nullopt, root());  // a valid key file now exists
    // 64 characters with a wrong last digit: the bad setting must be reported, although the key
    // file could have supplied a key.
    config_.secret_key = kHex.substr(0, 63) + "g";
    EXPECT_EQ(error_kind([&] { load_or_create_secret_key(config_.secret_key, root()); }), SecretErrorKind::InvalidKey);
}

TEST_F(SecretKeyFile, UnreadablePlacesAreInputOutputFailures) {
    // A regular file stands where the folder should be, then a folder stands where the key file
    // should be. Neither case depends on permission bits, so both also hold for a privileged user.
    testing::write_text_file(dir_ / "plain", "x");
    EXPECT_EQ(error_kind([&] { load_or_create_secret_key(config_.secret_key, dir_ / "plain"); }), SecretErrorKind::Io);
    std::filesystem::create_directories(key_file());
    EXPECT_EQ(error_kind([&] { load_or_create_secret_key(config_.secret_key, root()); }), SecretErrorKind::Io);
}

TEST_F(SecretKeyFile, LeftoverTemporaryFromACrashDoesNotBlockCreation) {
    std::filesystem::create_directories(root());
    // Four bytes stand for a write that was cut short. They must neither become the key nor stop a
    // new one from being written.
    testing::write_text_file(root() / ".secret.key.0011223344556677.tmp", "shor");
    const SecretKey key = load_or_create_secret_key(config_.secret_key, root());
    EXPECT_EQ(testing::read_text_file(key_file()), std::string(key.begin(), key.end()));
}

TEST_F(SecretKeyFile, RacingStartsAgreeOnOneKey) {
    for (int round = 0; round < 20; ++round) {
        // A new folder for each round, so all eight threads start with no key file and compete to
        // create it.
        const auto folder = root() / std::to_string(round);
        std::vector<SecretKey> keys(8);
        std::vector<std::thread> threads;
        // The vector has its full size before the first thread starts, so the references stay
        // valid and each thread writes its own element.
        for (auto& key : keys) threads.emplace_back([&] { key = load_or_create_secret_key(config_.secret_key, folder); });
        for (auto& thread : threads) thread.join();
        const std::set<SecretKey> distinct(keys.begin(), keys.end());
        ASSERT_EQ(distinct.size(), 1u) << "round " << round;
        EXPECT_EQ(testing::read_text_file(folder / "secret.key"), std::string(keys[0].begin(), keys[0].end()));
        // Threads that lost the race must have removed their temporary files too.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    }
}

class SecretCipher : public ::testing::Test {
protected:
    SecretKey key_ = kHexKey;
};

TEST_F(SecretCipher, RoundTripsWithAFreshNonceEachTime) {
    // The last text needs its explicit length 3 to carry the zero byte in the middle.
    for (const std::string& text : {std::string(), std::string("sk-test \xe4\xb8\xad\xe6\x96\x87"),
                                    std::string(100000, 'x'), std::string("a\0b", 3)}) {
        const std::string first = encrypt_secret(key_, text);
        const std::string second = encrypt_secret(key_, text);
        EXPECT_NE(first, second);
        EXPECT_EQ(decrypt_secret(key_, first), text);
        EXPECT_EQ(decrypt_secret(key_, second), text);
    }
}

TEST_F(SecretCipher, EmptyTextIsTheTagAlone) {
    const std::string sealed = encrypt_secret(key_, "");
    // Prefix "v1.", 16 base64 characters for a 12-byte nonce, a dot, and 24 characters for a
    // 16-byte tag, 44 in all. The second dot is therefore at index 19, and 16 bytes leave two
    // padding signs.
    ASSERT_EQ(sealed.size(), 3u + 16 + 1 + 24);
    EXPECT_EQ(sealed.substr(0, 3), "v1.");
    EXPECT_EQ(sealed[19], '.');
    EXPECT_EQ(sealed.substr(sealed.size() - 2), "==");
}

TEST_F(SecretCipher, RefusesTextThatIsNotUtf8) {
    // The byte 0xff occurs nowhere in valid UTF-8.
    EXPECT_EQ(error_kind([&] { encrypt_secret(key_, "\xff"); }), SecretErrorKind::EncryptFailed);
}

TEST_F(SecretCipher, RefusesMalformedTamperedAndForeignCipherText) {
    const std::string sealed = encrypt_secret(key_, "hello secret");
    // The search starts at 3 to pass the dot of "v1." at index 2.
    const auto dot = sealed.find('.', 3);
    const std::string nonce = sealed.substr(3, dot - 3);
    const std::string body = sealed.substr(dot + 1);  // 28 bytes: 40 characters ending in "="
    ASSERT_EQ(body.back(), '=');
    std::string flipped = body;
    // Picks a letter that differs from the present one but is still base64, so decoding succeeds
    // and the tag check has to notice.
    flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
    std::string other_key = kHex;
    other_key[0] = '1';

    // Wrong shape, version or nonce length gives InvalidCipherText, bad base64 gives Encoding, and
    // well-formed input that fails to open gives DecryptFailed. "QQ==" is the single byte 0x41
    // with its four spare bits zero, shorter than a tag; "QR==" has a spare bit set, so strict
    // decoding refuses it. Cutting four characters off the front of the body drops three bytes and
    // leaves 25, still valid base64.
    const std::vector<std::tuple<std::string, std::string, SecretErrorKind>> cases = {
        {"fourth part", sealed + ".x", SecretErrorKind::InvalidCipherText},
        {"two parts", "v1." + nonce, SecretErrorKind::InvalidCipherText},
        {"no dots", "v1", SecretErrorKind::InvalidCipherText},
        {"other version", "v2." + nonce + "." + body, SecretErrorKind::InvalidCipherText},
        {"leading blank", " " + sealed, SecretErrorKind::InvalidCipherText},
        {"empty nonce", "v1.." + body, SecretErrorKind::InvalidCipherText},
        {"short nonce", "v1.AAAAAAAAAAAAAAA=." + body, SecretErrorKind::InvalidCipherText},
        {"nonce not base64", "v1.!!!!!!!!!!!!!!!!." + body, SecretErrorKind::Encoding},
        {"nonce with whitespace", "v1." + nonce.substr(0, 8) + " " + nonce.substr(9) + "." + body,
         SecretErrorKind::Encoding},
        {"body padding removed", "v1." + nonce + "." + body.substr(0, body.size() - 1), SecretErrorKind::Encoding},
        {"body extra padding", "v1." + nonce + "." + body + "=", SecretErrorKind::Encoding},
        {"body unused bits set", "v1." + nonce + ".QR==", SecretErrorKind::Encoding},
        {"body padding short", "v1." + nonce + ".QQ=", SecretErrorKind::Encoding},
        {"body after padding", "v1." + nonce + ".QQ==QQ==", SecretErrorKind::Encoding},
        {"body char changed", "v1." + nonce + "." + flipped, SecretErrorKind::DecryptFailed},
        {"body truncated", "v1." + nonce + "." + body.substr(4), SecretErrorKind::DecryptFailed},
        {"body shorter than tag", "v1." + nonce + ".QQ==", SecretErrorKind::DecryptFailed},
        {"body empty", "v1." + nonce + ".", SecretErrorKind::DecryptFailed},
    };
    for (const auto& [name, text, kind] : cases) {
        EXPECT_EQ(error_kind([&] { decrypt_secret(key_, text); }), kind) << name;
    }
    EXPECT_EQ(error_kind([&] { decrypt_secret(parse_secret_key_text(other_key), sealed); }),
              SecretErrorKind::DecryptFailed);
    // The untouched text still opens, so the refusals above come from the changes made to it.
    EXPECT_EQ(decrypt_secret(key_, sealed), "hello secret");
}

// Tokens, file names and session ids are made from these: each must have
// its form and never repeat.
TEST(RandomIds, HexTokensAndUuidsHaveTheirFormAndDoNotRepeat) {
    // One set serves both forms: 32 and 36 characters can never be equal.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        // The argument counts bytes, and each byte gives two digits.
        const auto token = random_hex(16);
        ASSERT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        EXPECT_TRUE(seen.insert(token).second) << token;
        const auto uuid = random_uuid_v4();
        ASSERT_EQ(uuid.size(), 36u);
        EXPECT_EQ(uuid[8], '-');
        // Index 14 holds the version digit. Index 19 holds the variant, whose top two bits are 10,
        // which leaves 8, 9, a or b.
        EXPECT_EQ(uuid[14], '4');
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
        EXPECT_TRUE(seen.insert(uuid).second) << uuid;
    }
    EXPECT_EQ(random_hex(0), "");
    EXPECT_EQ(random_hex(32).size(), 64u);
}

}  // namespace
}  // namespace qorva
