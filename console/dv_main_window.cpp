/*
 * Builds the console, runs its terminal loop and carries out what the buttons and the two timers
 * ask for. The language, check and database actions store their result on the UI thread and post
 * an event, which makes the loop draw it. The timer callbacks run beside that loop and take the
 * mutex of the data they change.
 */
#include "console/dv_main_window.h"

#include "common/px_str.h"
#include "console/dv_config_check.h"
#include "console/dv_curve_keys.h"
#include "console/dv_db_connection.h"
#include "console/dv_platform.h"
#include "console/dv_server_control.h"
#include "console/dv_settings_file.h"
#include "console/schema/dv_db_init.h"

// m_log_follower's path is built from m_console_dir, so the header must declare m_console_dir
// first: members are initialised in declaration order.
dv_server_manager_ui::dv_server_manager_ui()
    : m_app(ftxui::App::Fullscreen()),
      m_console_dir(get_executable_dir()),
      m_form(dv_default_form()),
      m_log_follower(m_console_dir / "quorvex_server.log") {
  dv_settings_file::read_settings_file(dv_settings_file::settings_path(m_console_dir), m_form);
  // No timer runs yet, so this needs no lock; it gives the first probe a port even before a frame
  // is drawn.
  m_work_port_snapshot = m_form.work_port;

  init_components();
  update_button_labels();

  using std::chrono::milliseconds;
  m_status_timer = std::make_unique<dv_timer>(m_app, milliseconds(2000), [this] { poll_server_status(); });
  m_log_timer = std::make_unique<dv_timer>(m_app, milliseconds(1000), [this] { refresh_log(); });
}

dv_server_manager_ui::~dv_server_manager_ui() {
  // The timers' callbacks use the members below them; stop them first.
  if (m_status_timer) m_status_timer->stop();
  if (m_log_timer) m_log_timer->stop();
}

void dv_server_manager_ui::run() {
  m_status_timer->start();
  m_log_timer->start();
  m_app.Loop(m_main_component);
  // The destructor calls stop again, so stopping has to work on a stopped timer, and on one that
  // run never started.
  m_status_timer->stop();
  m_log_timer->stop();
}

void dv_server_manager_ui::update_button_labels() {
  const auto& i18n = dv_i18n_manager::get_instance();
  std::lock_guard lock(m_status_mutex);
  m_label_chinese = i18n.get(dv_i18n_manager::LANG_CHINESE);
  m_label_english = i18n.get(dv_i18n_manager::LANG_ENGLISH);
  m_label_exit = i18n.get(dv_i18n_manager::EXIT);
  m_label_init_database = i18n.get(dv_i18n_manager::INIT_DATABASE);
  m_label_check_config = i18n.get(dv_i18n_manager::CHECK_CONFIG);
}

std::filesystem::path dv_server_manager_ui::get_executable_dir() { return dv_executable_dir(); }

// True means the exec succeeded, not that the server is ready.
bool dv_server_manager_ui::run_server_detached_silent() const {
  return dv_start_detached(m_console_dir / "Quorvex_server", m_console_dir);
}

void dv_server_manager_ui::select_language(dv_i18n_manager::Language language) {
  dv_i18n_manager::get_instance().set_language(language);
  update_button_labels();
  m_app.PostEvent(ftxui::Event::Custom);
}

void dv_server_manager_ui::check_config() {
  m_config_check_status = dv_check_config(m_form, m_console_dir);
  m_app.PostEvent(ftxui::Event::Custom);
}

void dv_server_manager_ui::init_database() {
  dv_schema::db_init_outcome outcome = dv_schema::init_database(
      dv_connection_values(m_form), dv_schema::find_seed_password_hash(m_console_dir));
  m_db_init_status = static_cast<Key>(dv_schema::status_key(outcome.status));
  m_app.PostEvent(ftxui::Event::Custom);
}

void dv_server_manager_ui::toggle_server() {
  std::lock_guard lock(m_status_mutex);
  // Read before accept_toggle, which may change m_status; the choice between stopping and starting
  // rests on the state before the click.
  bool was_alive = m_status.m_server_alive;
  if (!m_status.accept_toggle(dv_server_status::clock::now())) return;
  if (was_alive) {
    dv_send_terminate(m_zmq_ctx.get(), px_str::proxy_ctrl_addr);
  } else {
    run_server_detached_silent();
  }
}

void dv_server_manager_ui::poll_server_status() {
  // Held through the whole probe, so a click and a probe cannot interleave.
  std::lock_guard lock(m_status_mutex);
  dv_poll_status(m_status, m_zmq_ctx.get(), m_work_port_snapshot,
                 dv_public_key_path(m_console_dir / "settings"), dv_server_status::clock::now());
}

void dv_server_manager_ui::refresh_log() {
  std::lock_guard lock(m_log_mutex);
  m_log_follower.refresh(m_log);
}
