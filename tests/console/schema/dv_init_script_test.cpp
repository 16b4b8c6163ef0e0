/*
 * Compares the schema script compiled into the program with the SQL file it comes from, then
 * checks how split_init_script cuts a script at its BEGIN, its seed INSERT and its COMMIT. The
 * five pieces are views into the caller's text, so the script has to outlive the result. The first
 * split test uses the real schema, the later ones use small scripts that isolate one rule each.
 */
#include "console/schema/dv_init_script.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "console/schema/embedded_sql.h"
#include "tests/console/temp_dir.h"

namespace {

TEST(EmbeddedSchemaScript, IsTheSqlFileByteForByte) {
  const std::string file = read_file_bytes(QUORVEX_SCHEMA_SQL_FILE);
  // Two empty strings would compare equal, so the file must have content before the comparison
  // means anything.
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(embedded_sql::INIT_DATABASE_SQL, file);
}

TEST(SplitInitScript, CutsTheEmbeddedScriptIntoItsFivePieces) {
  const auto p = dv_schema::split_init_script(embedded_sql::INIT_DATABASE_SQL);
  EXPECT_EQ(p.begin, "BEGIN;");
  EXPECT_EQ(p.commit, "COMMIT;");
  EXPECT_TRUE(p.seed_insert.starts_with("INSERT INTO tbl_employee"));
  EXPECT_TRUE(p.seed_insert.ends_with(";"));
  EXPECT_NE(p.seed_insert.find("$1"), std::string_view::npos);
  // The seed accounts follow tbl_employee's comments and precede tbl_file.
  EXPECT_NE(p.before_seed.find("CREATE TABLE tbl_employee"), std::string_view::npos);
  EXPECT_EQ(p.before_seed.find("CREATE TABLE tbl_file"), std::string_view::npos);
  EXPECT_NE(p.after_seed.find("CREATE TABLE tbl_file"), std::string_view::npos);
  // Nothing is lost between the pieces.
  const auto s = embedded_sql::INIT_DATABASE_SQL;
  // Each piece must end at the address where the next one begins. Equal text would not be enough:
  // the addresses also show that the pieces are views of one buffer and not copies.
  EXPECT_EQ(p.begin.data() + p.begin.size(), p.before_seed.data());
  EXPECT_EQ(p.before_seed.data() + p.before_seed.size(), p.seed_insert.data());
  EXPECT_EQ(p.seed_insert.data() + p.seed_insert.size(), p.after_seed.data());
  EXPECT_EQ(p.after_seed.data() + p.after_seed.size(), p.commit.data());
  // Only spaces and newlines may follow COMMIT; in the embedded script. An empty remainder passes
  // too, since find_first_not_of then returns npos.
  EXPECT_EQ(s.substr(p.commit.data() + p.commit.size() - s.data()).find_first_not_of(" \n"),
            std::string_view::npos);
}

TEST(SplitInitScript, LeadingCommentsAndAMultiLineSeedStatement) {
  // The header before BEGIN; and the comment after COMMIT; belong to no piece. The seed statement
  // runs over three lines and uses $1 twice, so it has to be cut at its semicolon and not at the
  // end of its first line.
  const std::string script =
      "-- header\n\nBEGIN;\nCREATE TABLE a (x int);\nINSERT INTO tbl_employee VALUES\n ($1),\n ($1);\n"
      "CREATE TABLE b (x int);\nCOMMIT;\n-- end\n";
  const auto p = dv_schema::split_init_script(script);
  EXPECT_EQ(p.before_seed, "\nCREATE TABLE a (x int);\n");
  EXPECT_EQ(p.seed_insert, "INSERT INTO tbl_employee VALUES\n ($1),\n ($1);");
  EXPECT_EQ(p.after_seed, "\nCREATE TABLE b (x int);\n");
}

TEST(SplitInitScript, RefusesScriptsOfAnotherShape) {
  const char* cases[] = {
      "",
      "CREATE TABLE a (x int);\nINSERT INTO tbl_employee VALUES ($1);\nCOMMIT;\n",  // no BEGIN
      "BEGIN;\nINSERT INTO tbl_employee VALUES ($1);\n",                            // no COMMIT
      "BEGIN;\nCREATE TABLE a (x int);\nCOMMIT;\n",                                 // no seed INSERT
      "BEGIN;\nINSERT INTO tbl_employee VALUES ('x');\nCOMMIT;\n",                  // seed without $1
      "BEGIN;\nINSERT INTO tbl_employee VALUES ($1)\nCOMMIT;\n",                    // seed never ends
      "BEGIN;\n",
  };
  // In the case whose seed never ends, the next semicolon is the one of COMMIT;, so a plain search
  // for a semicolon would swallow the commit into the seed statement.
  for (const char* script : cases)
    EXPECT_THROW(dv_schema::split_init_script(script), std::invalid_argument) << script;
}

}  // namespace
