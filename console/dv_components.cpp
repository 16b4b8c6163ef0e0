// The widgets of the console's screen and their wiring (init_components).
#include <ftxui/component/component.hpp>
#include <ftxui/component/component_base.hpp>
#include <ftxui/component/event.hpp>

#include "console/dv_layout.h"
#include "console/dv_log_menu.h"
#include "console/dv_main_window.h"
#include "console/dv_status_briefs.h"

namespace {

// The button keeps the pointer and reads the label anew at each render, so a changed string shows
// without rebuilding the button. The string must outlive it.
ftxui::Component simple_button(const std::string* label, std::function<void()> action) {
  return ftxui::Button(label, std::move(action), ftxui::ButtonOption::Simple());
}

// Typing edits the string behind content in place, so the pointed-to field must live as long as
// the input.
ftxui::Component form_input(std::string* content, bool password = false) {
  ftxui::InputOption option;
  option.content = content;
  option.password = password;
  return ftxui::Input(option);
}

ftxui::Component row(ftxui::Components children) { return ftxui::Container::Horizontal(std::move(children)); }

}  // namespace

// Builds the widgets from the leaves up, because a container takes components that already exist.
// The callbacks capture this, so the components must not be used after the object is gone.
void dv_server_manager_ui::init_components() {
  using ftxui::Renderer;
  m_btn_chinese = simple_button(&m_label_chinese, [this] { select_language(dv_i18n_manager::CHINESE); });
  m_btn_english = simple_button(&m_label_english, [this] { select_language(dv_i18n_manager::ENGLISH); });
  // ExitLoopClosure() only returns a closure; the second pair of parentheses runs it and ends the
  // loop.
  m_btn_exit = simple_button(&m_label_exit, [this] { m_app.ExitLoopClosure()(); });
  m_btn_check_config = simple_button(&m_label_check_config, [this] { check_config(); });
  m_btn_init_database = simple_button(&m_label_init_database, [this] { init_database(); });
  ftxui::Component toggle_button = simple_button(&m_toggle_label, [this] { toggle_server(); });

  // The wrapper refreshes m_toggle_label just before the button draws it, so the label follows
  // both the server status and the chosen language. The button remains its child and still
  // receives focus and events.
  m_btn_toggle = Renderer(toggle_button, [this, toggle_button] {
    {
      // m_status is read under its mutex, and the inner block releases the lock before rendering
      // starts.
      std::lock_guard lock(m_status_mutex);
      m_toggle_label = dv_i18n_manager::get_instance().get(m_status.m_toggle_label_key);
    }
    return toggle_button->Render();
  });
  // Each status shows its whole text where its box has the room, else its
  // short form.
  m_config_check_view = Renderer([this] {
    return dv_status_text(m_config_check_text,
                          dv_i18n_manager::get_instance().get(dv_config_check_brief(m_config_check_status)));
  });
  m_db_init_view = Renderer([this] {
    return dv_status_text(m_db_init_text,
                          dv_i18n_manager::get_instance().get(dv_db_init_brief(m_db_init_status)));
  });

  // Each input is bound to one string of m_form. Numbers such as thread_count and work_port are
  // plain text here too, and this function checks none of them.
  m_input_tenant_id = form_input(&m_form.tenant_id);
  m_input_tenant_name = form_input(&m_form.tenant_name);
  m_input_thread_count = form_input(&m_form.thread_count);
  m_input_work_port = form_input(&m_form.work_port);
  m_input_database_host = form_input(&m_form.database_host);
  m_input_database_name = form_input(&m_form.database_name);
  m_input_database_user_name = form_input(&m_form.database_user_name);
  m_input_database_user_password = form_input(&m_form.database_user_password, /*password=*/true);
  m_input_database_port = form_input(&m_form.database_port);
  m_input_database_ssl_mode = form_input(&m_form.database_ssl_mode);
  m_input_file_path = form_input(&m_form.file_path);
  m_input_chunk_size = form_input(&m_form.chunk_size);
  m_input_max_upload_file_size = form_input(&m_form.max_upload_file_size);
  m_input_max_single_upload_size = form_input(&m_form.max_single_upload_size);

  // Tab and Esc leave the log for the first action button, Shift+Tab for
  // the last.
  m_log_menu =
      dv_log_menu(m_log, m_log_mutex,
                  {[this] { m_btn_check_config->TakeFocus(); }, [this] { m_btn_toggle->TakeFocus(); }});

  ftxui::Component header_row = row({m_btn_chinese, m_btn_english, m_btn_exit});
  // The status views have no focusable child, so arrow keys pass over them from one button to the
  // next.
  ftxui::Component action_row =
      row({m_btn_check_config, m_config_check_view, m_btn_init_database, m_db_init_view, m_btn_toggle});
  ftxui::Component form = ftxui::Container::Vertical({
      row({m_input_tenant_id, m_input_tenant_name}),
      row({m_input_thread_count, m_input_work_port}),
      row({m_input_database_host, m_input_database_name}),
      row({m_input_database_user_name, m_input_database_user_password}),
      row({m_input_database_port, m_input_database_ssl_mode}),
      row({m_input_file_path, m_input_chunk_size}),
      row({m_input_max_upload_file_size, m_input_max_single_upload_size}),
  });
  // The order of the children is the order of keyboard movement: header, actions, form, log.
  m_root = ftxui::Container::Vertical({header_row, action_row, form, m_log_menu});
  // m_root handles focus and events, while render_main_screen() supplies the picture. A new widget
  // therefore has to be added to both, or it is either not reachable or not drawn.
  m_main_component = Renderer(m_root, [this] { return render_main_screen(); });
}
