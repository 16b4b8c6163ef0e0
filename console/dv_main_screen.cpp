// The console's frame (render_main_screen) and its form rows.
#include <ftxui/dom/elements.hpp>

#include "console/dv_main_window.h"

namespace {

using namespace ftxui;

struct badge_style {
  Color background;
  Color foreground;
};

badge_style badge_colours(std::uint32_t server_state) {
  switch (server_state) {
    case dv_server_status::STATE_RUNNING:
      return {Color::Green, Color::Black};
    case dv_server_status::STATE_DEAD:
      return {Color::Red, Color::White};
    default:
      return {Color::Yellow, Color::Black};
  }
}

Element status_box(const Component& view) {
  return view->Render() | border | size(WIDTH, GREATER_THAN, 0) | flex | vcenter;
}

Element titled_window(dv_i18n_manager::Key title, Element content) {
  return window(text(dv_i18n_manager::get_instance().get(title)) | bold, std::move(content));
}

}  // namespace

Element dv_server_manager_ui::render_form_row(Key first_label, const Component& first_input, Key second_label,
                                              const Component& second_input) {
  const auto& i18n = dv_i18n_manager::get_instance();
  auto half = [&](Key label, const Component& input) {
    return hbox({text(i18n.get(label) + "  ") | vcenter,
                 input->Render() | border | size(WIDTH, GREATER_THAN, 0) | flex}) |
           flex;
  };
  return hbox({half(first_label, first_input), text("        "), half(second_label, second_input)}) | vcenter;
}

Element dv_server_manager_ui::render_main_screen() {
  using K = dv_i18n_manager;
  const auto& i18n = K::get_instance();
  std::lock_guard log_lock(m_log_mutex);

  m_config_check_text = i18n.get(m_config_check_status);
  m_db_init_text = i18n.get(m_db_init_status);

  std::uint32_t server_state;
  std::string server_version;
  {
    std::lock_guard status_lock(m_status_mutex);
    server_state = m_status.server_state;
    server_version = m_status.m_server_version;
    m_work_port_snapshot = m_form.work_port;
  }

  Element header = hbox({
                       text(i18n.get(K::TITLE) + dv_console_version) | vcenter | bold,
                       filler(),
                       text(i18n.get(K::SERVER) + server_version) | vcenter,
                       filler(),
                       m_btn_chinese->Render() | vcenter,
                       text(" "),
                       m_btn_english->Render() | vcenter,
                       text("   "),
                       m_btn_exit->Render() | vcenter,
                   }) |
                   vcenter;

  badge_style colours = badge_colours(server_state);
  Element badge = text(" " + i18n.get(dv_state_badge_key(server_state)) + " ") | bgcolor(colours.background) |
                  color(colours.foreground) | bold | vcenter;

  Element actions = hbox({
                        m_btn_check_config->Render() | vcenter,
                        text(" "),
                        status_box(m_config_check_view),
                        text("    "),
                        m_btn_init_database->Render() | vcenter,
                        text(" "),
                        status_box(m_db_init_view),
                        text("    "),
                        m_btn_toggle->Render() | vcenter,
                        text(" "),
                        text(" "),
                        badge,
                    }) |
                    vcenter;

  Element user_window = titled_window(
      K::USER_INFO_CONFIG,
      vbox({render_form_row(K::USER_ID, m_input_tenant_id, K::USER_NAME, m_input_tenant_name)}));
  Element server_window = titled_window(
      K::SERVER_CONFIG,
      vbox({
          render_form_row(K::THREADS, m_input_thread_count, K::PORT, m_input_work_port),
          render_form_row(K::DB_IP_ADDRESS, m_input_database_host, K::DB_NAME, m_input_database_name),
          render_form_row(K::DB_USERNAME, m_input_database_user_name, K::DB_PASSWORD,
                          m_input_database_user_password),
          render_form_row(K::DB_PORT, m_input_database_port, K::DB_SSL_MODE, m_input_database_ssl_mode),
      }));
  Element storage_window =
      titled_window(K::FILE_STORAGE_CONFIG,
                    vbox({
                        render_form_row(K::FILE_PATH, m_input_file_path, K::CHUNK_SIZE, m_input_chunk_size),
                        render_form_row(K::MAX_FILE_SIZE, m_input_max_upload_file_size, K::BATCH_UPLOAD_SIZE,
                                        m_input_max_single_upload_size),
                    }));
  Element log_window = titled_window(K::LOG, m_log_menu->Render() | vscroll_indicator | yframe) | flex;

  return vbox({header, separator(), actions, user_window, server_window, storage_window, log_window}) | flex;
}
