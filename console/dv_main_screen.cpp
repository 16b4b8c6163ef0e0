// The console's frame (render_main_screen) and its form rows.
#include <span>

#include <ftxui/dom/elements.hpp>

#include "console/dv_layout.h"
#include "console/dv_main_window.h"
#include "console/dv_status_briefs.h"

namespace {

using namespace ftxui;

struct badge_style {
  Color background;
  Color foreground;
};

// Takes the raw number, so a value that matches neither named state still gets a colour: yellow,
// from the default case.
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

// Rows the log window needs to show one line within its border; with fewer
// left the form is drawn compact.
constexpr int log_window_min_rows = 3;

Element titled_window(dv_i18n_manager::Key title, Element content) {
  return window(text(dv_i18n_manager::get_instance().get(title)) | bold, std::move(content));
}

}  // namespace

// Wraps the given elements without drawing the inputs again. An Element is a shared pointer, so
// the full and the compact row can both hold the same input. Labels are looked up at each call and
// so follow the current language.
Element dv_server_manager_ui::render_form_row(Key first_label, const Element& first_input, Key second_label,
                                              const Element& second_input, bool compact) {
  const auto& i18n = dv_i18n_manager::get_instance();
  // compact swaps the three-row border for brackets on the input's own row; flex lets the input
  // fill the space between them.
  auto field = [compact](const Element& input) {
    return compact ? hbox({text("["), input | flex, text("]")})
                   : input | border | size(WIDTH, GREATER_THAN, 0);
  };
  return dv_form_line({
      {text(i18n.get(first_label) + "  ") | vcenter, false},
      {field(first_input), true},
      {text("        "), false},
      {text(i18n.get(second_label) + "  ") | vcenter, false},
      {field(second_input), true},
  });
}

Element dv_server_manager_ui::render_main_screen() {
  using K = dv_i18n_manager;
  const auto& i18n = K::get_instance();
  // Held until the return, so the log timer cannot change m_log while the log menu draws it below.
  // It is taken before m_status_mutex; code that needs both must keep this order, or two threads
  // could deadlock.
  std::lock_guard log_lock(m_log_mutex);

  // Both texts are derived from the status keys on every frame, so a language change needs no more
  // than a redraw.
  m_config_check_text = i18n.get(m_config_check_status);
  m_db_init_text = i18n.get(m_db_init_status);

  std::uint32_t server_state;
  std::string server_version;
  {
    // This block must end before the toggle button renders: its renderer locks m_status_mutex too,
    // and a std::mutex cannot be locked twice by one thread.
    std::lock_guard status_lock(m_status_mutex);
    server_state = m_status.server_state;
    server_version = m_status.m_server_version;
    // The status timer must not read m_form, so an edited port reaches its probe only through this
    // copy, after the next frame.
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

  Element actions = dv_action_row(
      m_btn_check_config->Render(),
      {m_config_check_view->Render(), dv_config_check_brief_columns(i18n.language())},
      m_btn_init_database->Render(), {m_db_init_view->Render(), dv_db_init_brief_columns(i18n.language())},
      m_btn_toggle->Render(), badge);

  // Each input is drawn once; the full and the compact form share its
  // element and only the form that fits lays it out.
  struct form_row {
    Key first_label;
    Element first_input;
    Key second_label;
    Element second_input;
  };
  auto row = [](Key first_label, const Component& first, Key second_label, const Component& second) {
    return form_row{first_label, first->Render(), second_label, second->Render()};
  };
  // These arrays must outlive the form_window calls, which view them through a span and copy no
  // rows.
  const form_row user_rows[] = {row(K::USER_ID, m_input_tenant_id, K::USER_NAME, m_input_tenant_name)};
  const form_row server_rows[] = {
      row(K::THREADS, m_input_thread_count, K::PORT, m_input_work_port),
      row(K::DB_IP_ADDRESS, m_input_database_host, K::DB_NAME, m_input_database_name),
      row(K::DB_USERNAME, m_input_database_user_name, K::DB_PASSWORD, m_input_database_user_password),
      row(K::DB_PORT, m_input_database_port, K::DB_SSL_MODE, m_input_database_ssl_mode),
  };
  const form_row storage_rows[] = {
      row(K::FILE_PATH, m_input_file_path, K::CHUNK_SIZE, m_input_chunk_size),
      row(K::MAX_FILE_SIZE, m_input_max_upload_file_size, K::BATCH_UPLOAD_SIZE,
          m_input_max_single_upload_size),
  };
  auto form_window = [](Key title, std::span<const form_row> rows, bool compact) {
    Elements lines;
    for (const form_row& r : rows)
      lines.push_back(render_form_row(r.first_label, r.first_input, r.second_label, r.second_input, compact));
    return titled_window(title, vbox(std::move(lines)));
  };
  auto upper = [&](bool compact) {
    return vbox({header, separator(), actions, form_window(K::USER_INFO_CONFIG, user_rows, compact),
                 form_window(K::SERVER_CONFIG, server_rows, compact),
                 form_window(K::FILE_STORAGE_CONFIG, storage_rows, compact)});
  };
  Element log_window = titled_window(K::LOG, m_log_menu->Render());

  // Seven form rows at three lines each, plus two border lines for each of three windows, need 27
  // lines in full and 13 compact, so the compact form frees 14 lines for the log.
  return dv_fit_height(upper(false), upper(true), log_window, log_window_min_rows);
}
