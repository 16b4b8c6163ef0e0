// The manager console's whole state and screen: dv_server_manager_ui.
//
// One object, built on the stack of main, owns the terminal application,
// the ZeroMQ context for its sockets towards the server, the form of
// the fourteen server settings, the server status as last probed, the lines
// of the server's log, the cached texts and the widgets of the screen.
//
// Thread-safety: three threads work on the object while run() loops: the UI
// thread (construction, every button action, every frame, destruction), the
// 2-second status timer and the 1-second log timer. m_status_mutex guards
// m_status, m_work_port_snapshot and the button labels' writes; m_log_mutex
// guards m_log and m_log_follower. The only nesting is m_log_mutex then
// m_status_mutex (a frame holds the log lock and the start/stop button's
// renderer takes the status lock). The form, the two check statuses and the current language belong to
// the UI thread; the status poll reads the work port from a snapshot that
// each frame publishes under the status lock.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ftxui/component/component.hpp>

#include "common/px_zmqCtx.h"
#include "console/dv_app.h"
#include "console/dv_form_data.h"
#include "console/dv_i18n.h"
#include "console/dv_log_follower.h"
#include "console/dv_log_view.h"
#include "console/dv_server_status.h"
#include "console/dv_timer.h"

// The console's own version, shown in the title.
inline constexpr const char* dv_console_version = "26.10.1";

class dv_server_manager_ui {
 public:
  using Key = dv_i18n_manager::Key;

  // Builds the state and the screen; reads the settings file of the
  // console's folder. ZeroMQ failures leave as std::runtime_error.
  dv_server_manager_ui();
  ~dv_server_manager_ui();
  dv_server_manager_ui(const dv_server_manager_ui&) = delete;
  dv_server_manager_ui& operator=(const dv_server_manager_ui&) = delete;

  // Starts both timers, runs the terminal loop over main_component() until
  // Exit, stops the timers.
  void run();

  // The whole screen: the component tree, drawn by render_main_screen. UI
  // thread only.
  const ftxui::Component& main_component() const { return m_main_component; }

  // Refreshes the five fixed button labels in the current language.
  void update_button_labels();

  // The folder of the running console; the server, its settings and its log
  // lie there.
  static std::filesystem::path get_executable_dir();
  // Starts <console folder>/Quorvex_server detached; true when it was started.
  bool run_server_detached_silent() const;
  // One form row of two labelled inputs, from the inputs' renderings: each
  // in a light border (three rows), or compact in brackets on one row.
  static ftxui::Element render_form_row(Key first_label, const ftxui::Element& first_input, Key second_label,
                                        const ftxui::Element& second_input, bool compact);

 private:
  void init_components();
  ftxui::Element render_main_screen();

  // Button actions (UI thread).
  void check_config();
  void init_database();
  void toggle_server();
  void select_language(dv_i18n_manager::Language language);
  // Timer callbacks.
  void poll_server_status();
  void refresh_log();

  ftxui::App m_app;
  std::mutex m_status_mutex;
  std::recursive_mutex m_log_mutex;  // the log menu asks again while a frame holds it
  px_zmqCtx m_zmq_ctx;               // each stop and each status probe opens its own socket on it
  std::filesystem::path m_console_dir;

  dv_server_status m_status;         // m_status_mutex
  std::string m_work_port_snapshot;  // m_status_mutex
  std::unique_ptr<dv_timer> m_status_timer;
  std::unique_ptr<dv_timer> m_log_timer;
  Key m_config_check_status = dv_i18n_manager::WAIT_FOR_CHECK;
  Key m_db_init_status = dv_i18n_manager::WAIT_FOR_CHECK;
  dv_form_data m_form;
  dv_log_view m_log;               // m_log_mutex
  dv_log_follower m_log_follower;  // m_log_mutex

  std::string m_label_chinese;
  std::string m_label_english;
  std::string m_label_exit;
  std::string m_label_check_config;
  std::string m_label_init_database;
  std::string m_toggle_label;
  std::string m_config_check_text;
  std::string m_db_init_text;

  ftxui::Component m_root;
  ftxui::Component m_main_component;  // m_root drawn by render_main_screen
  ftxui::Component m_log_menu;
  ftxui::Component m_btn_chinese;
  ftxui::Component m_btn_english;
  ftxui::Component m_btn_exit;
  ftxui::Component m_btn_check_config;
  ftxui::Component m_btn_init_database;
  ftxui::Component m_btn_toggle;
  ftxui::Component m_config_check_view;
  ftxui::Component m_db_init_view;
  ftxui::Component m_input_tenant_id;
  ftxui::Component m_input_tenant_name;
  ftxui::Component m_input_thread_count;
  ftxui::Component m_input_work_port;
  ftxui::Component m_input_database_host;
  ftxui::Component m_input_database_name;
  ftxui::Component m_input_database_user_name;
  ftxui::Component m_input_database_user_password;
  ftxui::Component m_input_database_port;
  ftxui::Component m_input_database_ssl_mode;
  ftxui::Component m_input_file_path;
  ftxui::Component m_input_chunk_size;
  ftxui::Component m_input_max_upload_file_size;
  ftxui::Component m_input_max_single_upload_size;
};
