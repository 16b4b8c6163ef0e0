/*
 * Finds the console's texts by number in a fixed table of Chinese and English pairs. A row's
 * position is its identity, matching the enum in the header. The static text function reads a row
 * for a language passed in, while get supplies the language held by the single instance.
 */
#include "console/dv_i18n.h"

#include <array>
#include <string_view>
#include <utility>

namespace {

using text_pair = std::pair<std::string_view, std::string_view>;

// Rows must follow the order of the Key enum: CHECK_CONFIG is 5 and so takes the sixth row. A
// surplus row does not compile, but a forgotten one does: the later texts move up by one key and
// the last key gets an empty text.
constexpr std::array<text_pair, dv_i18n_manager::KEY_COUNT> i18n_table_{{
    {"Quorvex_Dravo ", "Quorvex_Dravo "},
    {"服务器 ", "Server "},
    {"中文", "中文"},
    {"English", "English"},
    {"退出", "Exit"},
    {"配置检查", "Check Config"},
    {"初始化数据库", "initialized database"},
    {"数据库已经初始化，本次跳过", "Skipped:already initialized."},
    {"初始化数据库成功", "Database initialized successfully."},
    {"初始化数据库失败", "Failed to initialize the database"},
    {"启动服务", "Start Server"},
    {"停止服务", "Stop Server"},
    {"检测中", "Checking"},
    {"运行中", "RUNNING"},
    {"已停止", "DEAD"},
    {"未知", "UNKNOWN"},
    {"用户信息配置", "User Info Config"},
    {"服务器配置", "Server Config"},
    {"文件存储配置", "File Storage Config"},
    {"用户ID", "User ID"},
    {"用户名称", "User Name"},
    {"线程数", "Threads"},
    {"端口", "Port"},
    {"数据库IP地址", "DB IP Address"},
    {"数据库名称", "DB Name"},
    {"数据库用户名", "DB Username"},
    {"数据库密码", "DB Password"},
    {"数据库端口", "DB Port"},
    {"数据库SSL模式", "DB SSL Mode"},
    {"文件存储地址", "File Path"},
    {"文件传输块大小(KB)", "Chunk Size(KB)"},
    {"文件大小限制(KB)", "Max File Size(KB)"},
    {"一次上传文件大小(KB)", "Batch Upload Size(KB)"},
    {"日志", "Log"},
    {"待检查", "wait for check"},
    {"通过", "Pass"},
    {"线程数量必须是一个正整数", "The number of threads must be a positive integer"},
    {"用户ID必须是一个正整数", "The user ID must be a positive integer"},
    {"用户名只能包含数字、字母、下划线", "The username can only consist of numbers, letters and underscores"},
    {"工作端口取值范围[0,65535]", "Range of values for the working port[0,65535]"},
    {"数据库IP地址格式不正确", "The format of the database IP address is incorrect"},
    {"数据库名称格式不正确", "The format of the database name is incorrect"},
    {"数据库用户名格式不正确", "The format of the database username is incorrect"},
    {"数据库密码不能为空", "The database password cannot be left blank"},
    {"数据库端口取值范围[0,65535]", "Range of database port values[0,65535]"},
    {"数据库ssl模式目前只能为disable",
     "The SSL mode of the database is currently only available in the \"disable\" option"},
    {"文件存储路径不存在", "The file storage path does not exist"},
    {"无法连接到数据库", "Unable to connect to the database"},
    {"文件传输块大小只能是正整数", "The size of the file transfer block can only be a positive integer"},
    {"最大允许上传文件大小只能是正整数",
     "The maximum allowed file upload size can only be a positive integer"},
    {"一次上传文件大小只能是正整数", "The size of a single file upload can only be a positive integer"},
    {"文件存储地址无法写入数据", "The file storage location cannot be written"},
    {"无权编辑配置文件", "No authority to edit the configuration file"},
    {"配置文件不存在", "Configuration file does not exist"},
    {"待检查", "Wait"},
    {"失败", "Fail"},
    {"成功", "Done"},
    {"跳过", "Skipped"},
}};

}  // namespace

dv_i18n_manager& dv_i18n_manager::get_instance() {
  // Initialised at compile time through the constexpr constructor, so it is ready before any code
  // runs and starts in Chinese.
  static constinit dv_i18n_manager instance;
  return instance;
}

std::string dv_i18n_manager::text(std::uint32_t key, Language language) {
  // KEY_COUNT itself is refused too. The key is unsigned, so a negative number converted to it
  // becomes large and ends here as well.
  if (key >= i18n_table_.size()) return {};
  const text_pair& row = i18n_table_[key];
  // Any value other than ENGLISH selects the Chinese column.
  return std::string(language == ENGLISH ? row.second : row.first);
}

std::string dv_i18n_manager::get(std::uint32_t key) const { return text(key, m_language); }
