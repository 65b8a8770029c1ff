#include "host/secret_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace responder {
namespace {

class SecretFileTest : public testing::Test {
 protected:
  void SetUp() override {
    m_directory = std::filesystem::temp_directory_path() /
                  ("secret_file_test_" + std::to_string(std::rand()) + "_" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_directory);
  }
  void TearDown() override { std::filesystem::remove_all(m_directory); }

  std::string write_file(const std::string& content) {
    const auto path = m_directory / "secret";
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::filesystem::path m_directory;
};

TEST_F(SecretFileTest, ReadsAValidFile) {
  for (const std::string_view content : {"Ab3de9", "Ab3de9\n"}) {
    auto secret = read_tag_secret_file(write_file(std::string(content)));
    ASSERT_TRUE(secret) << secret.error();
    EXPECT_EQ(secret->view(), "Ab3de9");
  }
}

TEST_F(SecretFileTest, NamesTheFileAndTheRuleButNeverTheContent) {
  for (const std::string_view content :
       {"", "Ab3de", "Ab3de9x", "Ab3de9\r\n", "Ab;de9", "Zq9Zq9Zq9"}) {
    const std::string path = write_file(std::string(content));
    auto secret = read_tag_secret_file(path);
    ASSERT_FALSE(secret) << content;
    EXPECT_NE(secret.error().find(path), std::string::npos);
    EXPECT_NE(secret.error().find("six ASCII letters or digits"), std::string::npos);
    if (!content.empty()) {
      EXPECT_EQ(secret.error().find(std::string(content.substr(0, 5))), std::string::npos)
          << secret.error();
    }
  }
}

TEST_F(SecretFileTest, ReportsAFileThatCannotBeRead) {
  for (const std::string& path : {(m_directory / "missing").string(), m_directory.string()}) {
    auto secret = read_tag_secret_file(path);
    ASSERT_FALSE(secret);
    EXPECT_NE(secret.error().find(path), std::string::npos) << secret.error();
  }
}

}  // namespace
}  // namespace responder
