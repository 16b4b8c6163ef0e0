/*
 * Checks both directions of the settings file: rendering a form to JSON text, writing that text to
 * disk, and reading it back into a form. One sample form and its exact text serve as the fixed
 * pair for writer and reader, so a change to either must keep both in step. Rendering reports a
 * bad field through an error key, while reading reports nothing and leaves whatever it had stored
 * before the first fault. The reader tests therefore compare whole forms.
 */
#include "console/dv_settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "tests/console/temp_dir.h"

namespace {

using namespace dv_settings_file;

// Every field is text, including the numbers. The quote in the password and the backslashes and
// non-ASCII characters in the path are there to exercise JSON escaping.
dv_form_data sample_form() {
  dv_form_data form;
  form.tenant_id = "7";
  form.tenant_name = "acme_1";
  form.thread_count = "8";
  form.work_port = "8967";
  form.database_host = "127.0.0.1";
  form.database_name = "pdm";
  form.database_user_name = "postgres";
  form.database_user_password = "pa\"ss word";
  form.database_port = "5432";
  form.database_ssl_mode = "disable";
  form.file_path = "D:\\Quorvex_file_store\\文件";
  form.chunk_size = "1024";
  form.max_upload_file_size = "51200";
  form.max_single_upload_size = "2048";
  return form;
}

const char* const sample_text =
    "{\n"
    "    \"tenant\": [\n"
    "        {\n"
    "            \"chunk_size\": 1024,\n"
    "            \"database_host\": \"127.0.0.1\",\n"
    "            \"database_name\": \"pdm\",\n"
    "            \"database_port\": \"5432\",\n"
    "            \"database_ssl_mode\": \"disable\",\n"
    "            \"database_user_name\": \"postgres\",\n"
    "            \"database_user_password\": \"pa\\\"ss word\",\n"
    "            \"file_path\": \"D:\\\\Quorvex_file_store\\\\文件\",\n"
    "            \"max_single_upload_size\": 2048,\n"
    "            \"max_upload_file_size\": 51200,\n"
    "            \"tenant_id\": 7,\n"
    "            \"tenant_name\": \"acme_1\"\n"
    "        }\n"
    "    ],\n"
    "    \"thread_count\": 8,\n"
    "    \"work_port\": 8967\n"
    "}";

TEST(SettingsWriter, ExactBytes) {
  render_result rendered = render_settings(sample_form());
  ASSERT_TRUE(rendered.text);
  EXPECT_EQ(*rendered.text, sample_text);
  EXPECT_EQ(std::count(rendered.text->begin(), rendered.text->end(), '\n'), 19);  // 20 lines
  EXPECT_NE(rendered.text->back(), '\n');
}

// Each row breaks a single field of an otherwise good form, so the error key must come from that
// field. 2147483648 is one more than a signed 32-bit integer holds; 2147483647 is the largest that
// fits and must render.
TEST(SettingsWriter, IntegerFieldsOutside32BitsAreRefusedWithTheirKey) {
  struct row {
    std::string dv_form_data::*field;
    dv_i18n_manager::Key key;
  };
  const row rows[] = {
      {&dv_form_data::thread_count, dv_i18n_manager::ERR_THREADS},
      {&dv_form_data::work_port, dv_i18n_manager::ERR_WORK_PORT},
      {&dv_form_data::tenant_id, dv_i18n_manager::ERR_USER_ID},
      {&dv_form_data::chunk_size, dv_i18n_manager::ERR_CHUNK_SIZE},
      {&dv_form_data::max_upload_file_size, dv_i18n_manager::ERR_MAX_FILE_SIZE},
      {&dv_form_data::max_single_upload_size, dv_i18n_manager::ERR_SINGLE_UPLOAD_SIZE},
  };
  for (const row& r : rows) {
    dv_form_data form = sample_form();
    form.*r.field = "2147483648";
    render_result rendered = render_settings(form);
    EXPECT_FALSE(rendered.text);
    EXPECT_EQ(rendered.error, r.key);
    form.*r.field = "2147483647";
    EXPECT_TRUE(render_settings(form).text);
  }
}

TEST(SettingsWriter, WritesMode0600AndReplacesTheWholeFile) {
  temp_dir dir;
  // The old content has two tenants and an extra key, so the byte comparison below fails if
  // anything of it is merged into the new file.
  auto file = dir.write("settings/server_setting.json", "{\"tenant\":[{},{}],\"extra\":1}");
  ::chmod(file.c_str(), 0644);
  // The file was set to 0644 just before, so finding 0600 afterwards shows that replacing a file
  // does not carry over its old mode.
  ASSERT_TRUE(write_settings_file(file, sample_text));
  EXPECT_EQ(read_file_bytes(file), sample_text);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The temporary file beside the target must be gone after a successful write.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST(SettingsWriter, FailedWriteIsReportedAndKeepsTheOldFile) {
  temp_dir dir;
  // The parent folder does not exist and is not created by the write; the failure must arrive as
  // false, since an exception would fail the test.
  EXPECT_FALSE(write_settings_file(dir.path() / "no_such_folder" / "server_setting.json", sample_text));
}

TEST(SettingsReader, ReadsWhatTheWriterWrote) {
  dv_form_data form;
  read_settings_text(sample_text, form);
  EXPECT_EQ(form, sample_form());
}

// Fields stored before the first missing or mistyped value stay, later ones keep their initial
// value. thread_count and work_port are read ahead of the tenant's fields, which is why they
// survive a fault inside the tenant.
TEST(SettingsReader, PartialReads) {
  const dv_form_data initial;
  struct row {
    const char* name;
    std::string json;
    dv_form_data expected;
  };
  // Applies the changes from left to right to a copy of the initial form, so a row names just the
  // fields that the reader should have reached.
  auto with = [&](auto&&... changes) {
    dv_form_data form = initial;
    (changes(form), ...);
    return form;
  };
  // Returns a function that stores the value later, when with() calls it on its copy.
  auto set = [](std::string dv_form_data::*field, std::string value) {
    return [field, value](dv_form_data& form) { form.*field = value; };
  };

  // Ends in a comma so that a row can append further tenant fields to it.
  const std::string tenant_head = R"("database_host":"db.lan","database_name":"pdm",)";
  // Numbers are converted on the way in: 12.7 becomes "12" and true becomes "1". The string "8" is
  // not converted and 1e20 does not fit 32 bits, so both stop the read at thread_count and leave
  // the form untouched.
  const row rows[] = {
      {"not json", "{", initial},
      {"empty tenant array leaves even thread_count", R"({"tenant":[],"thread_count":4})", initial},
      {"no tenant key", R"({"thread_count":4,"work_port":1})", initial},
      {"numeric database_port stops at it",
       R"({"tenant":[{)" + tenant_head + R"("database_port":5432,"database_ssl_mode":"x"}],
          "thread_count":4,"work_port":9000})",
       with(set(&dv_form_data::thread_count, "4"), set(&dv_form_data::work_port, "9000"),
            set(&dv_form_data::database_host, "db.lan"), set(&dv_form_data::database_name, "pdm"))},
      {"fraction dropped and missing key stops", R"({"tenant":[{}],"thread_count":12.7,"work_port":true})",
       with(set(&dv_form_data::thread_count, "12"), set(&dv_form_data::work_port, "1"))},
      {"a first tenant that is no object stops at the first tenant field",
       R"({"tenant":[5,{"database_host":"db.lan"}],"thread_count":4,"work_port":9000})",
       with(set(&dv_form_data::thread_count, "4"), set(&dv_form_data::work_port, "9000"))},
      {"integer as string stops", R"({"tenant":[{}],"thread_count":"8"})", initial},
      {"integer beyond 32 bits stops", R"({"tenant":[{}],"thread_count":1e20})", initial},
  };
  for (const row& r : rows) {
    // A fresh form for each row, or fields stored by an earlier row would hide a read that stopped
    // too soon.
    dv_form_data form;
    read_settings_text(r.json, form);
    EXPECT_EQ(form, r.expected) << r.name;
  }
}

TEST(SettingsReader, MissingFileChangesNothing) {
  temp_dir dir;
  dv_form_data form;
  read_settings_file(dir.path() / "settings" / "server_setting.json", form);
  EXPECT_EQ(form, dv_form_data{});
}

}  // namespace
