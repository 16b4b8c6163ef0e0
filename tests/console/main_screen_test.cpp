/*
 * Draws the console's main window and its action row into fixed-size screens in memory and
 * searches the drawn text for values, labels and borders. The MainScreen tests fill the form by
 * keyboard events first, then render it. They share the language held by the dv_i18n_manager
 * singleton, so set_language has to be followed by update_button_labels before a draw, and
 * TearDown puts Chinese back. The ActionRow tests build single rows and pass the language to
 * K::text, leaving the singleton alone.
 */
#include <gtest/gtest.h>

#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>

#include <string>
#include <vector>

#include "console/dv_layout.h"
#include "console/dv_main_window.h"
#include "console/dv_status_briefs.h"
#include "tests/console/screen_text.h"

namespace {

using K = dv_i18n_manager;

// The element gets exactly width by height cells, so what does not fit is cut or left out, and the
// searches in the result notice it.
std::string draw(const ftxui::Element& element, int width, int height) {
  auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(width), ftxui::Dimension::Fixed(height));
  ftxui::Render(screen, element);
  return joined_rows(screen_rows(screen));
}

// True when value stands whole on the screen: in a box, in brackets or
// between blanks.
bool shows_whole(std::string screen, const std::string& value) {
  // Each edge turns into one blank, so a boxed 2048 reads as " 2048 " and is found, while 12048 or
  // a 2048 cut to 204 is not.
  for (const std::string& edge :
       {std::string("\u2502"), std::string("["), std::string("]"), std::string("\n")}) {
    for (size_t at = screen.find(edge); at != std::string::npos; at = screen.find(edge, at))
      screen.replace(at, edge.size(), " ");
  }
  return (" " + screen + " ").find(" " + value + " ") != std::string::npos;
}

// Types text into the form's input at (row, column) as a user would: the
// old text deleted, the new one typed.
void type_into(dv_server_manager_ui& ui, int row, int column, const std::string& text) {
  // The child indexes follow the nesting of the window's containers; a container added or moved
  // there sends the text to another input.
  const ftxui::Component& screen = ui.main_component();
  ftxui::Component form = screen->ChildAt(0)->ChildAt(2);
  form->ChildAt(static_cast<size_t>(row))->ChildAt(static_cast<size_t>(column))->TakeFocus();
  // Backspace deletes to the left of the cursor, so the cursor goes to the end first. A hundred
  // presses are more than any text typed here needs, the longest being a path of 67 characters; a
  // text longer than 100 would keep its start.
  screen->OnEvent(ftxui::Event::End);
  for (int i = 0; i < 100; ++i) screen->OnEvent(ftxui::Event::Backspace);
  // One event for each byte, which suits the ASCII texts typed here.
  for (char c : text) screen->OnEvent(ftxui::Event::Character(c));
}

// Puts the focus back where it starts, on the Chinese-language button.
void focus_first_button(dv_server_manager_ui& ui) {
  ui.main_component()->ChildAt(0)->ChildAt(0)->ChildAt(0)->TakeFocus();
}

class MainScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    // A deployment as scripts/run writes it.
    type_into(ui, 0, 0, "1");
    type_into(ui, 0, 1, "acme");
    type_into(ui, 1, 0, "4");
    type_into(ui, 1, 1, "40123");
    type_into(ui, 2, 1, "quorvex");
    type_into(ui, 3, 0, "quorvex");
    type_into(ui, 3, 1, password);
    type_into(ui, 4, 0, "45678");
    type_into(ui, 5, 0, "/srv/quorvex/store");
    type_into(ui, 5, 1, "2048");
    type_into(ui, 6, 0, "1048576");
    type_into(ui, 6, 1, "4096");
    focus_first_button(ui);
  }
  // The language outlives this fixture, so a test that ends in English would otherwise hand
  // English to the next one.
  void TearDown() override {
    K::get_instance().set_language(K::CHINESE);
    ui.update_button_labels();
  }

  // Seventeen ASCII characters, so the expected mask is 17 bullets, and a text no other input is
  // given, so finding it on the screen means it was drawn unmasked.
  const std::string password = "Sev3nteen-Chars!x";
  dv_server_manager_ui ui;
};

TEST_F(MainScreen, EveryValueLabelAndButtonIsWholeOnSmallAndLargeTerminals) {
  const std::vector<std::string> values = {
      "1",    "acme",    "4",   "40123", "127.0.0.1", "quorvex", "45678", "disable", "/srv/quorvex/store",
      "2048", "1048576", "4096"};
  std::string mask;
  for (size_t i = 0; i < password.size(); ++i) mask += "\u2022";
  const K::Key labels[] = {K::LANG_CHINESE,
                           K::LANG_ENGLISH,
                           K::EXIT,
                           K::CHECK_CONFIG,
                           K::INIT_DATABASE,
                           K::CHECKING,
                           K::UNKNOWN,
                           K::USER_INFO_CONFIG,
                           K::SERVER_CONFIG,
                           K::FILE_STORAGE_CONFIG,
                           K::USER_ID,
                           K::USER_NAME,
                           K::THREADS,
                           K::PORT,
                           K::DB_IP_ADDRESS,
                           K::DB_NAME,
                           K::DB_USERNAME,
                           K::DB_PASSWORD,
                           K::DB_PORT,
                           K::DB_SSL_MODE,
                           K::FILE_PATH,
                           K::CHUNK_SIZE,
                           K::MAX_FILE_SIZE,
                           K::BATCH_UPLOAD_SIZE,
                           K::LOG};
  struct terminal {
    int width;
    int height;
  };
  for (K::Language language : {K::CHINESE, K::ENGLISH}) {
    K::get_instance().set_language(language);
    ui.update_button_labels();
    for (terminal t : {terminal{80, 24}, terminal{160, 50}}) {
      std::string screen = draw(ui.main_component()->Render(), t.width, t.height);
      std::string where = std::to_string(t.width) + "x" + std::to_string(t.height) + " language " +
                          std::to_string(language) + ":\n" + screen;
      for (const std::string& value : values)
        EXPECT_TRUE(shows_whole(screen, value)) << value << " at " << where;
      EXPECT_NE(screen.find(mask), std::string::npos) << "the password's mask at " << where;
      EXPECT_EQ(screen.find(password), std::string::npos) << where;
      for (K::Key label : labels) {
        std::string text = K::get_instance().get(label);
        EXPECT_NE(screen.find(text), std::string::npos) << "label " << text << " at " << where;
      }
    }
  }
}

// A long value gives up its width before a short one beside it.
TEST_F(MainScreen, ALongPathIsCutBeforeTheChunkSizeBesideIt) {
  const std::string path = "/home/administrator/deployments/quorvex/production/var/server/store";
  type_into(ui, 5, 0, path);
  focus_first_button(ui);
  for (K::Language language : {K::CHINESE, K::ENGLISH}) {
    K::get_instance().set_language(language);
    ui.update_button_labels();
    std::string screen = draw(ui.main_component()->Render(), 80, 24);
    EXPECT_TRUE(shows_whole(screen, "2048")) << screen;
    EXPECT_NE(screen.find(K::get_instance().get(K::CHUNK_SIZE)), std::string::npos) << screen;
    // The whole path must be absent: this shows that the row did run short of room, without which
    // the checks above would prove nothing about who gives way.
    EXPECT_EQ(screen.find(path), std::string::npos) << screen;
  }
}

// With room, the form keeps its bordered boxes and the log window takes the
// rows left over.
TEST_F(MainScreen, TheLogWindowTakesTheRowsLeftOver) {
  for (int height : {24, 50}) {
    std::vector<std::string> rows;
    auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(160), ftxui::Dimension::Fixed(height));
    ftxui::Render(screen, ui.main_component()->Render());
    rows = screen_rows(screen);
    ASSERT_EQ(static_cast<int>(rows.size()), height);
    // A lower corner in the last row means that no blank rows are left under the window.
    EXPECT_NE(rows.back().find("\u2570"), std::string::npos) << joined_rows(rows);  // the log's lower border
  }
  // Below what even the compact form needs, the log window is not drawn.
  std::string tiny = draw(ui.main_component()->Render(), 80, 18);
  EXPECT_EQ(tiny.find(K::get_instance().get(K::LOG)), std::string::npos) << tiny;
}

// An 83-character status text is cut inside its box; the buttons and the
// badge beside it keep their labels.
TEST(ActionRow, ALongStatusNeverSqueezesTheButtons) {
  using namespace ftxui;
  const std::string long_status = K::text(K::ERR_DB_SSL_MODE, K::ENGLISH);
  // Guards the test itself: a shorter text might fit and prove nothing. size counts bytes, which
  // equal columns for this English text.
  ASSERT_GE(long_status.size(), 80u);
  auto button = [](const std::string& label) { return text(label) | border; };
  for (int width : {80, 120, 160}) {
    // The number beside each status text is the column count for its short form, which may be
    // wider than the form in use: Wait has 4 letters and 7 columns.
    Element row = dv_action_row(button("Check Config"), {dv_status_text(long_status, "Fail"), 4},
                                button("initialized database"), {dv_status_text("wait for check", "Wait"), 7},
                                button("Start Server"), text(" UNKNOWN "));
    std::string screen = draw(row, width, 3);
    for (const char* label : {"Check Config", "initialized database", "Start Server", " UNKNOWN "})
      EXPECT_NE(screen.find(label), std::string::npos) << label << " at width " << width << ":\n" << screen;
  }
}

}  // namespace

// On an 80-column terminal every result stays legible in both languages: the
// whole text where its box has the room, else its short form, never a box
// too narrow for either; the buttons and the badge keep their labels.
TEST(ActionRow, EveryResultIsLegibleAtEightyColumnsInBothLanguages) {
  using namespace ftxui;
  auto button = [](const std::string& label) { return text(label) | borderLight; };
  // Four check results, four init results, three toggle labels and two languages give 4 x 4 x 3 x
  // 2 = 96 rows to draw.
  const K::Key check_results[] = {K::WAIT_FOR_CHECK, K::PASS, K::ERR_USER_ID, K::ERR_DB_SSL_MODE};
  const K::Key init_results[] = {K::WAIT_FOR_CHECK, K::INIT_DB_DONE, K::INIT_DB_SKIPPED, K::INIT_DB_FAILED};
  for (auto language : {K::CHINESE, K::ENGLISH}) {
    auto t = [language](K::Key key) { return K::text(key, language); };
    for (K::Key check : check_results) {
      for (K::Key init : init_results) {
        for (K::Key toggle : {K::START_SERVER, K::STOP_SERVER, K::CHECKING}) {
          const std::string badge = " " + t(K::UNKNOWN) + " ";
          Element row = dv_action_row(
              button(t(K::CHECK_CONFIG)),
              {dv_status_text(t(check), t(dv_config_check_brief(check))),
               dv_config_check_brief_columns(language)},
              button(t(K::INIT_DATABASE)),
              {dv_status_text(t(init), t(dv_db_init_brief(init))), dv_db_init_brief_columns(language)},
              button(t(toggle)), text(badge));
          const std::string screen = draw(row, 80, 3);
          const std::string where = "language " + std::to_string(language) + ":\n" + screen;
          // A cut text fails both halves: the whole text is not there, and the short form needs a
          // blank or an edge on either side.
          EXPECT_TRUE(shows_whole(screen, t(check)) || shows_whole(screen, t(dv_config_check_brief(check))))
              << t(check) << " in " << where;
          EXPECT_TRUE(shows_whole(screen, t(init)) || shows_whole(screen, t(dv_db_init_brief(init))))
              << t(init) << " in " << where;
          for (K::Key label : {K::CHECK_CONFIG, K::INIT_DATABASE, toggle})
            EXPECT_TRUE(shows_whole(screen, t(label))) << t(label) << " in " << where;
          // The badge brings its own blanks, so shows_whole would ask for two on each side.
          EXPECT_NE(screen.find(badge), std::string::npos) << where;
        }
      }
    }
  }
}

// Where the row has the room the whole texts show, and a long result gives
// way to its short form before the other result does.
TEST(ActionRow, TheLongerResultGivesWayFirst) {
  using namespace ftxui;
  auto button = [](const std::string& label) { return text(label) | borderLight; };
  auto row = [&](int width) {
    return draw(dv_action_row(button("Check Config"), {dv_status_text("Pass", "Pass"), 4},
                              button("initialized database"),
                              {dv_status_text("Database initialized successfully.", "Done"), 7},
                              button("Start Server"), text(" RUNNING ")),
                width, 3);
  };
  std::string wide = row(140);
  EXPECT_TRUE(shows_whole(wide, "Pass")) << wide;
  EXPECT_NE(wide.find("Database initialized successfully."), std::string::npos) << wide;
  // The buttons and the badge take at least 14 + 22 + 14 + 9 = 59 columns. At 80 that leaves at
  // most 21 for both results, too few for the 34 characters of the long one; at 140 it leaves up
  // to 81.
  std::string narrow = row(80);
  EXPECT_TRUE(shows_whole(narrow, "Pass")) << narrow;
  EXPECT_TRUE(shows_whole(narrow, "Done")) << narrow;
  // The search is case-sensitive, so the button's own lower-case database does not match.
  EXPECT_EQ(narrow.find("Databa"), std::string::npos) << "a cut text instead of the short form:\n" << narrow;
}
