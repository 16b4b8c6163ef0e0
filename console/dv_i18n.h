// The console's two-language text table and the current language.
//
// Every text the console shows is one row of a fixed table of 58 keys, each
// with a Chinese and an English text (UTF-8). State that refers to a text
// stores the key, so a change of language shows at the next redraw.
//
// Thread-safety: the table is immutable. The current language is read and
// changed on the UI thread only; dv_i18n_manager takes no lock.
#pragma once

#include <cstdint>
#include <string>

class dv_i18n_manager {
 public:
  enum Language : std::uint32_t { CHINESE = 0, ENGLISH = 1 };

  enum Key : std::uint32_t {
    TITLE = 0,
    SERVER,
    LANG_CHINESE,
    LANG_ENGLISH,
    EXIT,
    CHECK_CONFIG,
    INIT_DATABASE,
    INIT_DB_SKIPPED,
    INIT_DB_DONE,
    INIT_DB_FAILED,
    START_SERVER,
    STOP_SERVER,
    CHECKING,
    RUNNING,
    DEAD,
    UNKNOWN,
    USER_INFO_CONFIG,
    SERVER_CONFIG,
    FILE_STORAGE_CONFIG,
    USER_ID,
    USER_NAME,
    THREADS,
    PORT,
    DB_IP_ADDRESS,
    DB_NAME,
    DB_USERNAME,
    DB_PASSWORD,
    DB_PORT,
    DB_SSL_MODE,
    FILE_PATH,
    CHUNK_SIZE,
    MAX_FILE_SIZE,
    BATCH_UPLOAD_SIZE,
    LOG,
    WAIT_FOR_CHECK,
    PASS,
    ERR_THREADS,
    ERR_USER_ID,
    ERR_USER_NAME,
    ERR_WORK_PORT,
    ERR_DB_HOST,
    ERR_DB_NAME,
    ERR_DB_USERNAME,
    ERR_DB_PASSWORD,
    ERR_DB_PORT,
    ERR_DB_SSL_MODE,
    ERR_FILE_PATH,
    ERR_DB_CONNECT,
    ERR_CHUNK_SIZE,
    ERR_MAX_FILE_SIZE,
    ERR_SINGLE_UPLOAD_SIZE,
    ERR_FILE_PATH_NOT_WRITABLE,
    ERR_CONFIG_NO_AUTHORITY,
    ERR_CONFIG_MISSING,
    // Short forms of the results, for status boxes too narrow for the whole text.
    BRIEF_WAIT,
    BRIEF_FAIL,
    BRIEF_DONE,
    BRIEF_SKIPPED,
    KEY_COUNT
  };

  static dv_i18n_manager& get_instance();

  void set_language(Language language) { m_language = language; }
  Language language() const { return m_language; }

  // The text of key in the current language; empty for a key outside the table.
  std::string get(std::uint32_t key) const;
  // The text of key in the given language; empty for a key outside the table.
  static std::string text(std::uint32_t key, Language language);

 private:
  constexpr dv_i18n_manager() = default;

  Language m_language = CHINESE;
};
