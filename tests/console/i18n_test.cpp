/*
 * Checks the console's table of Chinese and English texts: its size, sample entries and starting
 * language. Texts are read in two ways, by a static call that names the language and through one
 * shared instance that remembers the language last set. That remembered language outlives a test,
 * so the fixture puts it back.
 */
#include "console/dv_i18n.h"

#include <gtest/gtest.h>

namespace {

using K = dv_i18n_manager;

class I18nTest : public ::testing::Test {
 protected:
  // Returns the shared instance to Chinese, the starting language that the last test expects.
  void TearDown() override { K::get_instance().set_language(K::CHINESE); }
};

// Valid keys run from 0 to 57, and each needs a text in both languages. Key 58 is the first one
// outside; it must give an empty text and not read past the table.
TEST_F(I18nTest, TableHoldsFiftyEightKeysAndNothingBeyond) {
  EXPECT_EQ(K::KEY_COUNT, 58u);
  for (std::uint32_t key = 0; key < K::KEY_COUNT; ++key) {
    EXPECT_FALSE(K::text(key, K::CHINESE).empty()) << key;
    EXPECT_FALSE(K::text(key, K::ENGLISH).empty()) << key;
  }
  auto& table = K::get_instance();
  for (auto language : {K::CHINESE, K::ENGLISH}) {
    table.set_language(language);
    EXPECT_EQ(table.get(58), "");
    EXPECT_EQ(table.get(1000), "");
  }
}

TEST_F(I18nTest, SampleTextsAreExact) {
  struct row {
    K::Key key;
    const char* chinese;
    const char* english;
  };
  // Blanks at the end of a text, as in the title, are part of it and are compared too.
  const row rows[] = {
      {K::TITLE, "Quorvex_Dravo ", "Quorvex_Dravo "},
      {K::SERVER, "服务器 ", "Server "},
      {K::INIT_DATABASE, "初始化数据库", "initialized database"},
      {K::INIT_DB_SKIPPED, "数据库已经初始化\xEF\xBC\x8C本次跳过", "Skipped:already initialized."},
      {K::CHUNK_SIZE, "文件传输块大小(KB)", "Chunk Size(KB)"},
      {K::WAIT_FOR_CHECK, "待检查", "wait for check"},
      {K::ERR_USER_NAME, "用户名只能包含数字\xE3\x80\x81字母\xE3\x80\x81下划线",
       "The username can only consist of numbers, letters and underscores"},
      {K::ERR_WORK_PORT, "工作端口取值范围[0,65535]", "Range of values for the working port[0,65535]"},
      {K::ERR_DB_SSL_MODE, "数据库ssl模式目前只能为disable",
       "The SSL mode of the database is currently only available in the \"disable\" option"},
      {K::ERR_DB_CONNECT, "无法连接到数据库", "Unable to connect to the database"},
      {K::ERR_CONFIG_MISSING, "配置文件不存在", "Configuration file does not exist"},
  };
  auto& table = K::get_instance();
  for (const row& r : rows) {
    // Switches the language for every row, so a get() that kept an earlier language's text would
    // fail.
    table.set_language(K::ENGLISH);
    EXPECT_EQ(table.get(r.key), r.english) << r.key;
    table.set_language(K::CHINESE);
    EXPECT_EQ(table.get(r.key), r.chinese) << r.key;
  }
}

TEST_F(I18nTest, StartsInChineseAndLanguageNamesReadAlikeInBoth) {
  auto& table = K::get_instance();
  EXPECT_EQ(table.language(), K::CHINESE);
  EXPECT_EQ(table.get(K::EXIT), "退出");
  // Language names do not follow the current setting, so a user can find their own language
  // whichever one is shown.
  for (auto key : {K::LANG_CHINESE, K::LANG_ENGLISH})
    EXPECT_EQ(K::text(key, K::CHINESE), K::text(key, K::ENGLISH));
  EXPECT_EQ(K::text(K::LANG_CHINESE, K::ENGLISH), "中文");
}

}  // namespace
