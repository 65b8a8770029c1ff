/*
 * Runs read_tag_secret_file against real files in a directory made for each test. The tests cover
 * accepted and refused contents, paths that cannot be read, non-ASCII paths and, on POSIX, file
 * modes and a FIFO.
 */
#include "responder/host/secret_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace responder {
namespace {

// Gives each test its own directory, removed with all it holds once the test ends.
class SecretFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // std::rand is not seeded here, so the test's name is what keeps processes running different
    // tests apart.
    m_directory = std::filesystem::temp_directory_path() /
                  ("secret_file_test_" + std::to_string(std::rand()) + "_" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_directory);
  }
  void TearDown() override { std::filesystem::remove_all(m_directory); }

  std::string write_file(const std::string& content) {
    const auto path = m_directory / "secret";
    // Binary mode keeps "\r\n" and "\n" as given on Windows. The temporary stream closes at the
    // end of the statement, so the content is on file before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::filesystem::path m_directory;
};

TEST_F(SecretFileTest, ReadsAValidFile) {
  for (const std::string_view content : {"Ab3de9", "Ab3de9\n", "Ab3de9\r\n"}) {
    auto secret = read_tag_secret_file(write_file(std::string(content)));
    ASSERT_TRUE(secret) << secret.error();
    EXPECT_EQ(secret->view(), "Ab3de9");
  }
}

TEST_F(SecretFileTest, NamesTheFileAndTheRuleButNeverTheContent) {
  // Too short, too long, a lone CR, two line endings and a wrong character: each breaks the rule
  // in its own way.
  for (const std::string_view content :
       {"", "Ab3de", "Ab3de9x", "Ab3de9\r", "Ab3de9\n\n", "Ab;de9", "Zq9Zq9Zq9"}) {
    const std::string path = write_file(std::string(content));
    auto secret = read_tag_secret_file(path);
    ASSERT_FALSE(secret) << content;
    EXPECT_NE(secret.error().find(path), std::string::npos);
    EXPECT_NE(secret.error().find("six ASCII letters or digits"), std::string::npos);
    // Searching for an empty string finds it at position 0, so the empty case would fail here.
    // Five characters are enough to catch a message that quotes only part of the content.
    if (!content.empty()) {
      EXPECT_EQ(secret.error().find(std::string(content.substr(0, 5))), std::string::npos)
          << secret.error();
    }
  }
}

TEST_F(SecretFileTest, ReportsAFileThatCannotBeReadInTheSystemsWords) {
  // On POSIX the directory opens and is then refused as not regular; on Windows opening it already
  // fails. Both messages must name the path.
  for (const std::string& path : {(m_directory / "missing").string(), m_directory.string()}) {
    auto secret = read_tag_secret_file(path);
    ASSERT_FALSE(secret);
    EXPECT_NE(secret.error().find(path), std::string::npos) << secret.error();
    // The system's text for the failure, not a bare "error 2".
    EXPECT_EQ(secret.error().find(": error "), std::string::npos) << secret.error();
  }
}

TEST_F(SecretFileTest, TakesAPathInUtf8OrAsAFilesystemPath) {
  const std::string utf8_directory = "Dossier \xc3\xa9 \xce\xbb \xe6\x96\x87";
  // Built from char8_t, so the bytes are taken as UTF-8 and not in the ANSI code page on Windows.
  const auto directory = m_directory / std::filesystem::path(std::u8string(utf8_directory.begin(),
                                                                           utf8_directory.end()));
  std::filesystem::create_directories(directory);
  std::ofstream(directory / "secret", std::ios::binary) << "Ab3de9\n";
  const std::string as_utf8 = utf8_path(m_directory) + "/" + utf8_directory + "/secret";
  auto from_string = read_tag_secret_file(as_utf8);
  ASSERT_TRUE(from_string) << from_string.error();
  auto from_path = read_tag_secret_file(directory / "secret");
  ASSERT_TRUE(from_path) << from_path.error();
  EXPECT_EQ(from_path->view(), "Ab3de9");
}

#ifndef _WIN32

TEST_F(SecretFileTest, TakesOnlyARegularFileWithoutBlockingAndSaysWhenOthersCanReadIt) {
  const std::string fifo = (m_directory / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto from_fifo = read_tag_secret_file(fifo);  // would block forever if opened plainly
  ASSERT_FALSE(from_fifo);
  EXPECT_EQ(from_fifo.error(), "secret file '" + fifo + "' is not a regular file");

  const std::string path = write_file("Ab3de9\n");
  // Reading by the owner alone gives no warning; a single group or other bit does, even write
  // without read as in 0620.
  const struct {
    mode_t mode;
    bool warned;
  } cases[] = {{0600, false}, {0400, false}, {0640, true}, {0604, true}, {0620, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    // Starts non-empty so that the 0600 and 0400 rows prove the call clears an old warning.
    std::string warning = "stale";
    auto secret = read_tag_secret_file(path, &warning);
    ASSERT_TRUE(secret) << secret.error();
    EXPECT_EQ(!warning.empty(), c.warned) << std::oct << c.mode;
    if (c.warned) {
      EXPECT_NE(warning.find(path), std::string::npos) << warning;
      EXPECT_EQ(warning.find("Ab3de9"), std::string::npos) << warning;
    }
  }
}

#endif

}  // namespace
}  // namespace responder
