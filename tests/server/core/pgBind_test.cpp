/*
 * Exercises pgBind from its parameter bytes up to a live PostgreSQL session. The PgBindParams
 * tests bind values on a null connection and inspect what param(i) would give libpq, and the
 * PgBindReaders tests feed raw cells to the static decoders, so neither group needs a server. The
 * PgBindDb tests run on the fixture's conn_ and follow one cycle: bind in the order of $1, $2 and
 * so on, execute, read cells by zero-based row and column, then reset before reusing the object.
 * Results come back as text when nothing is bound and in binary when a parameter is, so many tests
 * bind a value just to reach the binary decoders.
 */
#include "server/core/pgBind.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/database_suite.h"
#include "tests/support/exception_text.h"

// gtest finds this printer by argument-dependent lookup on the enum, so it stays outside the
// unnamed namespace below. Without it a failed comparison would not show the code's name.
void PrintTo(PQErrorCode code, std::ostream* os) { *os << pgBind::to_string(code); }

namespace {

using conn_ptr = quorvex_test::connection_ptr;

// Takes exactly p.length bytes and stops at no terminator, so embedded zero bytes stay in the
// comparison.
std::vector<std::uint8_t> bytesOf(const pgBind::param_view& p) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(p.value);
  return std::vector<std::uint8_t>(data, data + p.length);
}

// Reads two digits per byte, so "00ff" becomes the bytes 0 and 255. The bound i + 1 < size leaves
// out an odd last digit, and an empty string gives an empty vector.
std::vector<std::uint8_t> hex(const std::string& digits) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Names std::exception as the type to catch, so one helper serves the different exception types
// compared here. It checks the text and not the type; where the type matters the tests use
// EXPECT_THROW.
template <typename Fn>
std::string exceptionText(Fn&& fn) {
  return quorvex_test::exception_text<std::exception>(std::forward<Fn>(fn));
}

// ---------------------------------------------------------------------------
// Bytes handed to the driver: no database needed.

TEST(PgBindParams, ScalarEncodingsAreBigEndianWithTheirOids) {
  // One row per bind overload: bindIt makes the call, oid is the PostgreSQL type expected with it,
  // and bytes is the expected wire value in hex.
  struct scalar_case {
    const char* name;
    std::function<void(pgBind&)> bindIt;
    Oid oid;
    std::string bytes;
  };
  // Integers travel as big-endian two's complement, so -2 is fffffffe and 2^40 sets the third of
  // eight bytes. The literal row guards overload choice: a char pointer converts to bool more
  // readily than to std::string, and would then arrive as 01 under oid 16. The view covers two
  // characters of "abc", so a 63 at the end would mean the length was ignored.
  const std::vector<scalar_case> cases = {
      {"int 5", [](pgBind& b) { b.bind(5); }, 23, "00000005"},
      {"int -2", [](pgBind& b) { b.bind(-2); }, 23, "fffffffe"},
      {"long long -1", [](pgBind& b) { b.bind(-1LL); }, 20, "ffffffffffffffff"},
      {"int64_t 2^40", [](pgBind& b) { b.bind(std::int64_t{1} << 40); }, 20, "0000010000000000"},
      {"bool true", [](pgBind& b) { b.bind(true); }, 16, "01"},
      {"bool false", [](pgBind& b) { b.bind(false); }, 16, "00"},
      {"char", [](pgBind& b) { b.bind('Q'); }, 18, "51"},
      {"float 1.0", [](pgBind& b) { b.bind(1.0f); }, 700, "3f800000"},
      {"double 1.0", [](pgBind& b) { b.bind(1.0); }, 701, "3ff0000000000000"},
      {"literal is text", [](pgBind& b) { b.bind("ab"); }, 25, "6162"},
      {"std::string", [](pgBind& b) { b.bind(std::string("ab")); }, 25, "6162"},
      {"string_view", [](pgBind& b) { b.bind(std::string_view("abc", 2)); }, 25, "6162"},
      {"bytes",
       [](pgBind& b) {
         // The leading zero byte would give an empty value if the length were measured as for a C
         // string.
         b.bind(std::vector<std::uint8_t>{0, 0xff});
       },
       17, "00ff"},
  };
  for (const auto& c : cases) {
    // Binding works without a connection, since values are only stored until execute. A new object
    // per row keeps the value under test at index 0.
    pgBind b(nullptr);
    c.bindIt(b);
    // Fatal because param(0) below needs a bound value.
    ASSERT_EQ(b.paramCount(), 1) << c.name;
    const auto p = b.param(0);
    EXPECT_EQ(p.oid, c.oid) << c.name;
    // In libpq's format codes 1 is binary and 0 is text.
    EXPECT_EQ(p.format, 1) << c.name;
    EXPECT_EQ(bytesOf(p), hex(c.bytes)) << c.name;
  }
}

// libpq sends SQL NULL when a value pointer is null, whatever the length says. An empty value
// therefore needs a non-null pointer with length 0, even when the caller passed a null pointer.
TEST(PgBindParams, ZeroLengthValuesAreNotNull) {
  pgBind b(nullptr);
  b.bind(std::string());
  b.bind(static_cast<const char*>(nullptr));
  // The claimed 16 bytes must be dropped along with the null pointer; keeping them would make
  // libpq read 16 bytes that do not exist.
  b.bindBinary(nullptr, 16);
  b.bind(std::vector<std::uint8_t>());
  for (int i = 0; i < b.paramCount(); ++i) {
    EXPECT_NE(b.param(i).value, nullptr) << i;
    EXPECT_EQ(b.param(i).length, 0) << i;
  }
  EXPECT_EQ(b.param(0).oid, 25u);
  EXPECT_EQ(b.param(2).oid, 17u);
}

// A NULL keeps its type through the oid while its value pointer stays null, and it takes up a
// position like any other value, so the 7 bound next is at index 1.
TEST(PgBindParams, NullJsonAndOrdering) {
  pgBind b(nullptr);
  b.bindNull(25);
  b.bind(7);
  b.bindJson("{}");
  ASSERT_EQ(b.paramCount(), 3);
  EXPECT_EQ(b.param(0).oid, 25u);
  EXPECT_EQ(b.param(0).value, nullptr);
  EXPECT_EQ(b.param(0).length, 0);
  EXPECT_EQ(b.param(1).oid, 23u);
  const auto json = b.param(2);
  EXPECT_EQ(json.oid, 3802u);
  // JSON goes out in text form, for which libpq ignores the length and reads up to the zero byte.
  // The stored bytes must therefore include a terminator, which makes "{}" three bytes long.
  EXPECT_EQ(json.format, 0);
  EXPECT_EQ(json.length, 3);
  // The explicit count keeps the zero byte in the expected string; the constructor without a count
  // would stop before it.
  EXPECT_EQ(std::string(json.value, 3), std::string("{}\0", 3));
}

// PostgreSQL's binary array starts with five 4-byte words: number of dimensions, NULL flag,
// element oid, element count and lower bound. Each element follows as a 4-byte length and its
// bytes. For the int8 values 1 and 2 that is 20 + 2 * (4 + 8) = 44 bytes, with 00000014 as oid 20.
TEST(PgBindParams, ArrayLayout) {
  struct array_case {
    const char* name;
    std::function<void(pgBind&)> bindIt;
    Oid oid;
    std::string bytes;
  };
  // The empty array keeps one dimension with count 0, so it is the 20-byte header alone. In the
  // text row the empty string is a length word of 0 with nothing after it, which differs from a
  // NULL element, whose length is -1.
  const std::vector<array_case> cases = {
      {"int8 1,2",
       [](pgBind& b) {
         b.bindArray<long long>({1, 2});
       },
       1016, "0000000100000000000000140000000200000001000000080000000000000001000000080000000000000002"},
      {"int64_t", [](pgBind& b) { b.bindArray(std::vector<std::int64_t>{-1}); }, 1016,
       "000000010000000000000014000000010000000100000008ffffffffffffffff"},
      {"empty int4", [](pgBind& b) { b.bindArray(std::vector<int>{}); }, 1007,
       "0000000100000000000000170000000000000001"},
      {"texts ab and empty",
       [](pgBind& b) {
         b.bindArray(std::vector<std::string>{"ab", ""});
       },
       1009, "000000010000000000000019000000020000000100000002616200000000"},
      {"bool",
       [](pgBind& b) {
         // std::vector<bool> packs its elements and hands out proxies, so there is no bool in
         // memory to point at and the values have to be converted one by one.
         b.bindArray(std::vector<bool>{true, false});
       },
       1000, "000000010000000000000010000000020000000100000001010000000100"},
      {"char", [](pgBind& b) { b.bindArray(std::vector<char>{'a'}); }, 1002,
       "00000001000000000000001200000001000000010000000161"},
      {"float4", [](pgBind& b) { b.bindArray(std::vector<float>{1.0f}); }, 1021,
       "0000000100000000000002bc0000000100000001000000043f800000"},
      {"float8", [](pgBind& b) { b.bindArray(std::vector<double>{1.0}); }, 1022,
       "0000000100000000000002bd0000000100000001000000083ff0000000000000"},
  };

  for (const auto& c : cases) {
    pgBind b(nullptr);
    c.bindIt(b);
    const auto p = b.param(0);
    EXPECT_EQ(p.oid, c.oid) << c.name;
    EXPECT_EQ(p.format, 1) << c.name;
    EXPECT_EQ(bytesOf(p), hex(c.bytes)) << c.name;
  }
}

// libpq receives pointers to the values at execute time, so a value's address must survive later
// binds.
TEST(PgBindParams, HundredValuesKeepTheirAddressesAndTemporariesAreCopied) {
  pgBind b(nullptr);
  std::vector<const char*> addresses;
  for (int i = 0; i < 100; ++i) {
    // The temporary string is gone after this statement. Its text is too long for the string
    // object's inner buffer, so a pointer kept without a copy would refer to freed heap memory.
    b.bind(std::string("value number ") + std::to_string(i) + " long enough to leave SSO");
    addresses.push_back(b.param(i).value);
  }
  // Runs after the last bind, since checking inside the first loop would miss a value moved by a
  // later one.
  for (int i = 0; i < 100; ++i) {
    const auto p = b.param(i);
    EXPECT_EQ(p.value, addresses[static_cast<std::size_t>(i)]);
    EXPECT_EQ(std::string(p.value, static_cast<std::size_t>(p.length)),
              "value number " + std::to_string(i) + " long enough to leave SSO");
  }
}

// After reset the next bind is index 0 again: oid 16 shows the new bool there and not the old int
// of oid 23. The second half checks clear, while clearParams is covered with a live result in
// ResultsErrorsAndCounts.
TEST(PgBindParams, ResetAndClearParamsRestartNumbering) {
  pgBind b(nullptr);
  b.bind(1);
  b.bind(2);
  b.reset();
  EXPECT_EQ(b.paramCount(), 0);
  b.bind(true);
  EXPECT_EQ(b.param(0).oid, 16u);
  b.clear();
  EXPECT_EQ(b.paramCount(), 0);
}

// ---------------------------------------------------------------------------
// Decoders without a database.

TEST(PgBindReaders, ScalarLengthErrorsCarryTheirTexts) {
  // The arguments after the cell are its length, whether it is binary, and the column's oid. Each
  // of the next six calls passes a length its target type cannot have, for example 8 bytes for a
  // 4-byte int, which must throw and not narrow the value.
  const char eight[8] = {};
  EXPECT_EQ(exceptionText([&] { pgBind::readScalar<int>(eight, 8, true, 20); }),
            "e241f76e_1085_4815_912c_e48456993780:invalid int4 length");
  EXPECT_EQ(exceptionText([&] { pgBind::readScalar<long long>(eight, 4, true, 23); }),
            "2e83395f_67ec_474c_b51e_80fde671f89e:invalid int8 length in binary mode");
  EXPECT_EQ(exceptionText([&] { pgBind::readScalar<float>(eight, 8, true, 701); }),
            "48dfa762_cf66_462b_af5d_14c15fb4cd6d:invalid float4 length");
  EXPECT_EQ(exceptionText([&] { pgBind::readScalar<double>(eight, 4, true, 700); }),
            "c904c45c_c8c8_4c1f_85ae_a78c46139a8f:invalid float8 length");
  EXPECT_EQ(exceptionText([&] { pgBind::readScalar<bool>("tt", 2, false, 16); }),
            "123a36f5_983c_408f_a759_e949fd025c04:invalid bool length");
  EXPECT_EQ(exceptionText([&] { pgBind::readScalar<char>(eight, 0, true, 18); }),
            "686b12d6_a5c7_455c_a687_9ff76517e681:invalid char length");
  // Text integers fail in two ways: no leading digits is an invalid argument, while 99999999999
  // parses but exceeds the int maximum of 2147483647.
  EXPECT_THROW(pgBind::readScalar<int>("x1", 2, false, 23), std::invalid_argument);
  EXPECT_THROW(pgBind::readScalar<int>("99999999999", 11, false, 23), std::out_of_range);
  // Leading blanks are skipped and reading stops at the first non-digit, so trailing text is not
  // an error.
  EXPECT_EQ(pgBind::readScalar<long>(" 42x", 4, false, 20), 42);
}

// In binary form the server sends jsonb as a version byte 1 followed by the JSON text. Stripping
// depends on both the binary flag and oid 3802, so a text column that happens to start with byte 1
// keeps it.
TEST(PgBindReaders, JsonbVersionByteIsStrippedWhateverTheLength) {
  struct json_case {
    std::string cell;
    std::string text;
  };
  // The literal "\x01" "1" is split because a hex escape takes all hex digits after it; joined, it
  // would be the single character 0x11. That row is also a two-byte cell, the shortest one with
  // any JSON in it.
  const std::vector<json_case> cases = {
      {std::string("\x01", 1), ""},
      {"\x01{}", "{}"},
      {"\x01[]", "[]"},
      {"\x01"
       "1",
       "1"},
      {"\x01null", "null"},
      {"\x01{\"a\": 1}", "{\"a\": 1}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pgBind::readScalar<std::string>(c.cell.data(), static_cast<int>(c.cell.size()), true, 3802),
              c.text);
  }
  // Text form and other types keep every byte.
  EXPECT_EQ(pgBind::readScalar<std::string>("{}", 2, false, 3802), "{}");
  EXPECT_EQ(pgBind::readScalar<std::string>("\x01x", 2, true, 25), "\x01x");
}

TEST(PgBindReaders, MalformedBinaryArraysFailWithoutOverreading) {
  pgBind b(nullptr);
  b.bindArray<long long>({7, 9});
  const auto good = b.param(0);
  // A copy of the 44-byte cell for the values 7 and 9, used below for the truncated and altered
  // variants.
  const std::vector<char> cell(good.value, good.value + good.length);
  EXPECT_EQ(pgBind::readArray<long long>(cell.data(), static_cast<int>(cell.size()), true),
            (std::vector<long long>{7, 9}));

  // Exact-size heap copies so that ASan sees any read past the end.
  for (int cut : {3, 12, 19, 24, 27, 35, 43}) {
    // The cuts hit different places: 3 is inside the first word, 12 follows the element type, 19
    // is one byte short of the header, 24 follows the first element's length, 27 is inside its
    // value, 35 is inside the second length, and 43 misses the final byte.
    auto shortCell = std::make_unique<char[]>(static_cast<std::size_t>(cut));
    std::copy(cell.begin(), cell.begin() + cut, shortCell.get());
    EXPECT_THROW(pgBind::readArray<long long>(shortCell.get(), cut, true), std::runtime_error) << cut;
  }
  // int4 elements read as int8, and a two-dimensional header.
  pgBind ints(nullptr);
  // The element width in the cell is 4 where 8 is asked for. The reader refuses the array and does
  // not widen the elements.
  ints.bindArray<int>({1});
  EXPECT_THROW(pgBind::readArray<long long>(ints.param(0).value, ints.param(0).length, true),
               std::runtime_error);
  std::vector<char> twoDims = cell;
  // Byte 3 is the low byte of the big-endian dimension count, so this turns 1 into 2 and leaves
  // the rest of the cell as it was.
  twoDims[3] = 2;
  EXPECT_THROW(pgBind::readArray<long long>(twoDims.data(), static_cast<int>(twoDims.size()), true),
               std::runtime_error);
  // A NULL element of a text array.
  const auto nullElement = hex("0000000100000001000000190000000100000001ffffffff");
  // The element length ffffffff is -1, the mark for NULL. This failure is a std::length_error,
  // which derives from std::logic_error, so a handler for the std::runtime_error of the cases
  // above does not catch it.
  EXPECT_THROW(pgBind::readArray<std::string>(reinterpret_cast<const char*>(nullElement.data()),
                                              static_cast<int>(nullElement.size()), true),
               std::length_error);
}

TEST(PgBindReaders, TextArrays) {
  struct text_case {
    std::string cell;
    std::vector<long long> values;
  };
  // NULL elements are left out, so {1,NULL,3} gives two values and the later ones move up;
  // positions no longer match the column's. The smallest int8 is included because its magnitude
  // has no positive long long, so digits and sign must be parsed together.
  const std::vector<text_case> cases = {
      {"{5}", {5}},
      {"{1,NULL,3}", {1, 3}},
      {"{-9223372036854775808,2}", {std::numeric_limits<long long>::min(), 2}},
      {"{}", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pgBind::readArray<long long>(c.cell.data(), static_cast<int>(c.cell.size()), false), c.values)
        << c.cell;
  }
  EXPECT_EQ(pgBind::readArray<bool>("{t,f}", 5, false), (std::vector<bool>{true, false}));
}

TEST(PgBindReaders, ErrorCodeNames) {
  EXPECT_EQ(pgBind::to_string(PQErrorCode::OK), "OK");
  EXPECT_EQ(pgBind::to_string(PQErrorCode::CONNECTION_FAILURE), "CONNECTION_FAILURE");
  EXPECT_EQ(pgBind::to_string(PQErrorCode::UNKNOWN_ERROR), "UNKNOWN_ERROR");
  // Values outside the enum, above and below, must reach the fallback name, which rules out using
  // the code as an unchecked table index.
  EXPECT_EQ(pgBind::to_string(static_cast<PQErrorCode>(16)), "UNDEFINED_ENUM_VALUE");
  EXPECT_EQ(pgBind::to_string(static_cast<PQErrorCode>(-1)), "UNDEFINED_ENUM_VALUE");
}

// With no result yet, the counts are 0 and the message is empty. get throws, but getBytea and
// getArray return empty, so a caller cannot tell from those two that nothing was executed.
TEST(PgBindReaders, BeforeAnyExecute) {
  pgBind b(nullptr);
  EXPECT_EQ(b.getResNrow(), 0);
  EXPECT_EQ(b.getResNcol(), 0);
  EXPECT_EQ(b.getErrMsg(), "");
  EXPECT_EQ(b.getAffectedRows(), 0);
  EXPECT_EQ(exceptionText([&] { b.get<int>(0, 0); }), "Invalid row or column index");
  EXPECT_TRUE(b.getBytea(0, 0).empty());
  EXPECT_TRUE(b.getArray(0, 0).empty());
}

TEST(PgBindExecute, NoConnectionThrowsWithThePathsPrefix) {
  pgBind b(nullptr);
  // rfind with position 0 is a starts-with test. Just the prefix is compared because the rest of
  // the text comes from the driver. The prefix differs once a parameter is bound, which tells the
  // two execution paths apart.
  EXPECT_EQ(exceptionText([&] {
              b.execute("select 1");
            }).rfind("0c698bb6_6471_4278_b788_d73666271667:PQexec failed: ", 0),
            0u);
  b.bind(1);
  EXPECT_EQ(exceptionText([&] {
              b.execute("select $1");
            }).rfind("4b531cb6_f538_42fc_948c_08cf07926413:PQexec failed: ", 0),
            0u);
  // A throwing execute leaves the bound parameters in place.
  EXPECT_EQ(b.paramCount(), 1);
}

// ---------------------------------------------------------------------------
// Against a real server.

class PgBindDb : public quorvex_test::database_suite<PgBindDb> {
 protected:
  // Runs setup SQL that must succeed.
  void run(const std::string& sql) {
    // ASSERT_EQ returns from run alone, not from the test that called it, so a failed setup is
    // recorded and the test body still goes on.
    pgBind b(conn_.get());
    ASSERT_EQ(b.execute(sql), PQErrorCode::OK) << sql << ": " << b.getErrMsg();
  }
};

TEST_F(PgBindDb, EveryBindTypeReachesTheServerAsItsType) {
  struct type_case {
    const char* name;
    std::function<void(pgBind&)> bindIt;
    const char* type;
    const char* text;
  };
  // The expected texts are the server's own spelling: jsonb sorts the keys and adds spaces, and
  // bytea prints as \x and hex digits. Binary data bound from a null pointer arrives as an empty
  // bytea, not as NULL.
  const std::vector<type_case> cases = {
      {"int", [](pgBind& b) { b.bind(std::numeric_limits<int>::min()); }, "integer", "-2147483648"},
      {"long long", [](pgBind& b) { b.bind(std::numeric_limits<long long>::max()); }, "bigint",
       "9223372036854775807"},
      {"int64_t", [](pgBind& b) { b.bind(std::int64_t{-5}); }, "bigint", "-5"},
      {"bool", [](pgBind& b) { b.bind(true); }, "boolean", "true"},
      {"char", [](pgBind& b) { b.bind('x'); }, "\"char\"", "x"},
      {"float", [](pgBind& b) { b.bind(1.5f); }, "real", "1.5"},
      {"double", [](pgBind& b) { b.bind(-0.25); }, "double precision", "-0.25"},
      {"literal", [](pgBind& b) { b.bind("literal"); }, "text", "literal"},
      {"utf-8 text", [](pgBind& b) { b.bind(std::string("\xe4\xb8\xad\xe6\x96\x87")); }, "text",
       "\xe4\xb8\xad\xe6\x96\x87"},
      {"bytes",
       [](pgBind& b) {
         b.bind(std::vector<std::uint8_t>{0, 1, 0xff});
       },
       "bytea", "\\x0001ff"},
      {"bindBinary null", [](pgBind& b) { b.bindBinary(nullptr, 4); }, "bytea", "\\x"},
      {"json", [](pgBind& b) { b.bindJson(R"({"b":[1,2],"a":null})"); }, "jsonb",
       R"({"a": null, "b": [1, 2]})"},
      {"int8[]",
       [](pgBind& b) {
         b.bindArray<std::int64_t>({1, 2});
       },
       "bigint[]", "{1,2}"},
      {"int4[] empty", [](pgBind& b) { b.bindArray<int>({}); }, "integer[]", "{}"},
      {"bool[]",
       [](pgBind& b) {
         b.bindArray(std::vector<bool>{true, false});
       },
       "boolean[]", "{t,f}"},
      {"char[]",
       [](pgBind& b) {
         b.bindArray(std::vector<char>{'a', 'b'});
       },
       "\"char\"[]", "{a,b}"},
      {"text[]",
       [](pgBind& b) {
         b.bindArray(std::vector<std::string>{"ab", ""});
       },
       "text[]", "{ab,\"\"}"},
      {"float4[]", [](pgBind& b) { b.bindArray(std::vector<float>{0.5f}); }, "real[]", "{0.5}"},
      {"float8[]", [](pgBind& b) { b.bindArray(std::vector<double>{2.25}); }, "double precision[]", "{2.25}"},
  };
  pgBind b(conn_.get());
  for (const auto& c : cases) {
    // One object serves all rows, so reset is needed for the next value to become $1 again.
    b.reset();
    c.bindIt(b);
    // $1 has no cast in pg_typeof, so the type reported is the one its oid declared.
    ASSERT_EQ(b.execute("select pg_typeof($1)::text, $1::text"), PQErrorCode::OK) << c.name << b.getErrMsg();
    EXPECT_EQ(b.get<std::string>(0, 0), c.type) << c.name;
    EXPECT_EQ(b.get<std::string>(0, 1), c.text) << c.name;
  }
}

TEST_F(PgBindDb, BinaryRoundTrips) {
  pgBind b(conn_.get());
  // A zero byte at the front and bytes from 0x80 up would show a cell cut at a terminator or
  // changed by sign extension.
  const std::vector<std::uint8_t> digest{0, 0x80, 0xff, 0x10};
  b.bind(std::numeric_limits<int>::min());
  b.bind(std::numeric_limits<std::int64_t>::min());
  b.bind(false);
  b.bind('\x7f');
  b.bind(std::string("text"));
  b.bind(digest);
  b.bindArray<long long>({7, 9});
  b.bind(3.5f);
  // -1e300 is far outside the range of float, so it survives only if the value stays a double all
  // the way.
  b.bind(-1e300);
  ASSERT_EQ(b.execute("select $1, $2, $3, $4, $5, $6, $7, $8, $9"), PQErrorCode::OK) << b.getErrMsg();
  ASSERT_EQ(b.getResNrow(), 1);
  ASSERT_EQ(b.getResNcol(), 9);
  EXPECT_EQ(b.get<int>(0, 0), std::numeric_limits<int>::min());
  // Column 1 is read both as std::int64_t and as long long, since on platforms where int64_t is
  // long these are two distinct template instantiations.
  EXPECT_EQ(b.get<std::int64_t>(0, 1), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(b.get<long long>(0, 1), std::numeric_limits<long long>::min());
  EXPECT_FALSE(b.get<bool>(0, 2));
  EXPECT_EQ(b.get<char>(0, 3), '\x7f');
  EXPECT_EQ(b.get<std::string>(0, 4), "text");
  EXPECT_EQ(b.getBytea(0, 5), digest);
  EXPECT_EQ(b.getArray(0, 6), (std::vector<long long>{7, 9}));
  EXPECT_EQ(b.getArray<std::int64_t>(0, 6), (std::vector<std::int64_t>{7, 9}));
  EXPECT_EQ(b.get<float>(0, 7), 3.5f);
  EXPECT_EQ(b.get<double>(0, 8), -1e300);
}

// The same columns are fetched in both result forms and must read alike. The NULL inside the int8
// array is dropped in binary form too, and a NULL array reads as empty just like '{}', so
// getIsNull is needed to tell those apart.
TEST_F(PgBindDb, TextAndBinaryResultsReadAlike) {
  static const std::string kColumns =
      "5::int4, (-5)::int8, true, false, 'x'::\"char\", 'Y'::char(1), 'abc'::text, "
      "'{}'::jsonb, '{1,NULL,3}'::int8[], '{}'::int8[], null::int8[], '\\x0001'::bytea";
  pgBind text(conn_.get());
  ASSERT_EQ(text.execute("select " + kColumns), PQErrorCode::OK) << text.getErrMsg();
  pgBind binary(conn_.get());
  // The value is not looked at; binding it switches the result to binary. It is selected last so
  // that the shared columns keep their numbers.
  binary.bind(0);
  ASSERT_EQ(binary.execute("select " + kColumns + ", $1"), PQErrorCode::OK) << binary.getErrMsg();
  for (pgBind* b : {&text, &binary}) {
    SCOPED_TRACE(b == &text ? "text" : "binary");
    EXPECT_EQ(b->get<int>(0, 0), 5);
    EXPECT_EQ(b->get<long long>(0, 1), -5);
    EXPECT_TRUE(b->get<bool>(0, 2));
    EXPECT_FALSE(b->get<bool>(0, 3));
    EXPECT_EQ(b->get<char>(0, 4), 'x');
    EXPECT_EQ(b->get<char>(0, 5), 'Y');
    EXPECT_EQ(b->get<std::string>(0, 6), "abc");
    EXPECT_EQ(b->get<std::string>(0, 7), "{}");
    EXPECT_EQ(b->getArray(0, 8), (std::vector<long long>{1, 3}));
    EXPECT_TRUE(b->getArray(0, 9).empty());
    EXPECT_TRUE(b->getArray(0, 10).empty());
  }
  // The bytea column shows which form each result came in.
  EXPECT_EQ(text.getBytea(0, 11), (std::vector<std::uint8_t>{'\\', 'x', '0', '0', '0', '1'}));
  EXPECT_EQ(binary.getBytea(0, 11), (std::vector<std::uint8_t>{0, 1}));
}

TEST_F(PgBindDb, ShortJsonSurvivesAWriteReadRoundTrip) {
  run("create table docs (id int primary key, body jsonb not null)");
  // These documents are already in the spelling jsonb prints, so the text read back can be
  // compared exactly.
  const std::vector<std::string> documents = {"{}", "[]", "1", "null", R"({"k": "v"})"};
  for (std::size_t i = 0; i < documents.size(); ++i) {
    pgBind insert(conn_.get());
    insert.bind(static_cast<int>(i));
    insert.bindJson(documents[i]);
    ASSERT_EQ(insert.execute("insert into docs values ($1, $2)"), PQErrorCode::OK) << insert.getErrMsg();
    pgBind read(conn_.get());
    // The bound id makes the result binary, so the body arrives with its version byte and takes
    // the stripping path.
    read.bind(static_cast<int>(i));
    ASSERT_EQ(read.execute("select body from docs where id = $1"), PQErrorCode::OK);
    EXPECT_EQ(read.get<std::string>(0, 0), documents[i]);
  }
}

// An empty string must pass a NOT NULL column while bindNull must violate it. Reading follows the
// same line: get throws on NULL, but getBytea returns empty for it, so callers who care must ask
// getIsNull first.
TEST_F(PgBindDb, EmptyTextIsNotNull) {
  run("create table names (n text not null)");
  pgBind b(conn_.get());
  b.bind("");
  EXPECT_EQ(b.execute("insert into names values ($1)"), PQErrorCode::OK) << b.getErrMsg();
  b.reset();
  b.bindNull(25);
  EXPECT_EQ(b.execute("insert into names values ($1)"), PQErrorCode::NOT_NULL_VIOLATION);
  b.reset();
  b.bindNull(25);
  b.bind(std::string());
  b.bind(1);
  ASSERT_EQ(b.execute("select $1, $2, $1 is null, $2 is null, pg_typeof($1)::text, pg_typeof($3)::text"),
            PQErrorCode::OK);
  EXPECT_TRUE(b.getIsNull(0, 0));
  EXPECT_FALSE(b.getIsNull(0, 1));
  EXPECT_EQ(b.get<std::string>(0, 1), "");
  EXPECT_TRUE(b.get<bool>(0, 2));
  EXPECT_FALSE(b.get<bool>(0, 3));
  EXPECT_EQ(b.get<std::string>(0, 4), "text");
  EXPECT_EQ(b.get<std::string>(0, 5), "integer");
  EXPECT_EQ(exceptionText([&] { b.get<std::string>(0, 0); }), "NULL value");
  EXPECT_TRUE(b.getBytea(0, 0).empty());
}

TEST_F(PgBindDb, SqlStatesMapToTheirCodes) {
  // The exclusion constraint forbids overlapping circles. The stored circle has centre (0,0) and
  // radius 1; the exclusion case adds one at (1,0) with radius 1, and since the centres are 1
  // apart, less than 1 + 1, they overlap.
  run("create table parent (id int primary key, n int check (n > 0), c circle, "
      "exclude using gist (c with &&))");
  run("create table child (pid int not null references parent(id))");
  run("insert into parent values (1, 1, circle '((0,0),1)')");
  // Roles belong to the cluster: one of this database's own.
  const std::string role = db_->name() + "_bystander";
  // A role outlives the database it was made for, so one left by an interrupted run would make the
  // create below fail.
  run("drop role if exists " + role);
  run("create role " + role + " nologin");
  run("create table secret (x int)");
  auto holder = connect();
  ASSERT_EQ(PQstatus(holder.get()), CONNECTION_OK);
  // A second session keeps the parent row locked in an open transaction, so the nowait case on
  // conn_ fails at once. The lock has to last until the loop is done.
  PQclear(PQexec(holder.get(), "begin; select * from parent for update"));

  struct state_case {
    const char* name;
    std::string sql;
    std::function<void(pgBind&)> bindIt;
    PQErrorCode expected;
  };
  const auto none = [](pgBind&) {};
  // Serialization and deadlock errors are raised by errcode, which avoids staging a real conflict.
  // Bad numbers, overflow and division by zero share INVALID_PARAMETER_VALUE, and states without a
  // code of their own become UNKNOWN_ERROR. In the zero-byte case the text form would end after
  // "{}" and pass as valid JSON with the rest lost, so an error is expected instead.
  const std::vector<state_case> cases = {
      {"unique", "insert into parent values (1, 2)", none, PQErrorCode::UNIQUE_VIOLATION},
      {"foreign key", "insert into child values (2)", none, PQErrorCode::FOREIGN_KEY_VIOLATION},
      {"check", "insert into parent values (2, -1)", none, PQErrorCode::CHECK_VIOLATION},
      {"not null", "insert into child values (null)", none, PQErrorCode::NOT_NULL_VIOLATION},
      {"exclusion", "insert into parent values (3, 1, circle '((1,0),1)')", none,
       PQErrorCode::EXCLUSION_VIOLATION},
      {"serialization", "do $$ begin raise exception using errcode = '40001'; end $$", none,
       PQErrorCode::SERIALIZATION_FAILURE},
      {"deadlock", "do $$ begin raise exception using errcode = '40P01'; end $$", none,
       PQErrorCode::DEADLOCK_DETECTED},
      {"lock not available", "select * from parent for update nowait", none, PQErrorCode::LOCK_NOT_AVAILABLE},
      {"syntax", "selec 1", none, PQErrorCode::SYNTAX_ERROR},
      {"not a number", "select $1::int", [](pgBind& b) { b.bind("abc"); },
       PQErrorCode::INVALID_PARAMETER_VALUE},
      {"out of range", "select $1 + 1", [](pgBind& b) { b.bind(std::numeric_limits<int>::max()); },
       PQErrorCode::INVALID_PARAMETER_VALUE},
      {"division by zero", "select 1 / 0", none, PQErrorCode::INVALID_PARAMETER_VALUE},
      {"empty json", "select $1", [](pgBind& b) { b.bindJson(""); }, PQErrorCode::INVALID_PARAMETER_VALUE},
      {"json cut by a zero byte", "select $1",
       [](pgBind& b) { b.bindJson(std::string("{}\0{\"x\":1}", 10)); }, PQErrorCode::INVALID_PARAMETER_VALUE},
      {"undefined table", "select * from missing_table", none, PQErrorCode::UNDEFINED_TABLE},
      {"undefined column", "select missing_column from parent", none, PQErrorCode::UNDEFINED_COLUMN},
      {"privilege", "set role " + role + "; select * from secret", none, PQErrorCode::INSUFFICIENT_PRIVILEGE},
      {"raise", "do $$ begin raise exception 'plain'; end $$", none, PQErrorCode::UNKNOWN_ERROR},
      {"wrong parameter count", "select $1, $2", [](pgBind& b) { b.bind(1); }, PQErrorCode::UNKNOWN_ERROR},
      {"empty statement", "", none, PQErrorCode::UNKNOWN_ERROR},
  };
  for (const auto& c : cases) {
    pgBind b(conn_.get());
    c.bindIt(b);
    EXPECT_EQ(b.execute(c.sql), c.expected) << c.name << ": " << b.getErrMsg();
    // The cases share conn_, so a role set by one must not carry over into the next.
    PQclear(PQexec(conn_.get(), "reset role"));
  }
  PQclear(PQexec(holder.get(), "rollback"));
  run("drop role " + role);

  // A statement inside an aborted transaction.
  run("begin");
  pgBind failing(conn_.get());
  EXPECT_EQ(failing.execute("selec"), PQErrorCode::SYNTAX_ERROR);
  // After an error the server refuses further statements until rollback. That state has no code of
  // its own, so even a valid select reports UNKNOWN_ERROR.
  EXPECT_EQ(failing.execute("select 1"), PQErrorCode::UNKNOWN_ERROR);
  run("rollback");
}

TEST_F(PgBindDb, ResultsErrorsAndCounts) {
  run("create table items (id int8 primary key, label text)");
  pgBind b(conn_.get());
  b.bind(std::int64_t{1});
  b.bind("one");
  EXPECT_EQ(b.execute("insert into items values ($1, $2)"), PQErrorCode::OK);
  // An insert returns no rows, so its effect shows in getAffectedRows alone.
  EXPECT_EQ(b.getResNrow(), 0);
  EXPECT_EQ(b.getAffectedRows(), 1);
  EXPECT_EQ(b.getErrMsg(), "");

  // The same parameters again: the failed result is kept with its message.
  EXPECT_EQ(b.execute("insert into items values ($1, $2)"), PQErrorCode::UNIQUE_VIOLATION);
  // items_pkey is the name PostgreSQL gives the primary key constraint by default.
  EXPECT_NE(b.getErrMsg().find("items_pkey"), std::string::npos) << b.getErrMsg();
  EXPECT_EQ(b.getAffectedRows(), 0);
  // execute releases the previous result first.
  b.reset();
  b.bind(std::int64_t{99});
  EXPECT_EQ(b.execute("select label from items where id = $1"), PQErrorCode::OK);
  EXPECT_EQ(b.getErrMsg(), "");
  EXPECT_EQ(b.getResNrow(), 0);

  b.reset();
  b.bind(std::int64_t{1});
  ASSERT_EQ(b.execute("select id, label from items where id = $1"), PQErrorCode::OK);
  // For a select the affected count is the number of rows returned.
  EXPECT_EQ(b.getAffectedRows(), 1);
  EXPECT_EQ(exceptionText([&] { b.get<int>(0, 0); }),
            "e241f76e_1085_4815_912c_e48456993780:invalid int4 length");
  // The result has one row and two columns, so the pairs lie one step outside on each side. get
  // and getIsNull throw there, while getBytea and getArray return empty.
  for (auto [row, col] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, 2}, std::pair{0, -1}}) {
    EXPECT_EQ(exceptionText([&] { b.get<long long>(row, col); }), "Invalid row or column index");
    EXPECT_THROW(b.get<long long>(row, col), std::out_of_range);
    EXPECT_EQ(exceptionText([&] { b.getIsNull(row, col); }),
              "be93251b_37ae_4130_a455_797824db1f79:Invalid row or column index");
    EXPECT_TRUE(b.getBytea(row, col).empty());
    EXPECT_TRUE(b.getArray(row, col).empty());
  }
  // A reader's failure leaves the result usable.
  EXPECT_EQ(b.get<std::string>(0, 1), "one");

  // clearParams keeps the result while the next statement is bound.
  b.clearParams();
  // The old row stays readable after its parameters are gone, so a value from one result can be
  // bound into the next statement.
  EXPECT_EQ(b.paramCount(), 0);
  EXPECT_EQ(b.get<long long>(0, 0), 1);
  // reset drops the result.
  b.reset();
  EXPECT_EQ(b.getResNrow(), 0);
}

// Nothing is bound, so the cells come as text and the booleans as the letters t and f. Reading the
// name 'a' as int fails because it holds no digits.
TEST_F(PgBindDb, TextResultBooleansOfTheAccountList) {
  run("create table tbl_employee (user_id int8, account_status bool, name text, position text)");
  run("insert into tbl_employee values (1, true, 'a', 'p'), (2, false, 'b', 'q')");
  pgBind b(conn_.get());
  ASSERT_EQ(b.execute("select user_id, account_status, name, position from tbl_employee order by user_id"),
            PQErrorCode::OK);
  ASSERT_EQ(b.getResNrow(), 2);
  EXPECT_TRUE(b.get<bool>(0, 1));
  EXPECT_FALSE(b.get<bool>(1, 1));
  EXPECT_EQ(b.get<std::int64_t>(1, 0), 2);
  EXPECT_EQ(b.getAffectedRows(), 2);
  EXPECT_THROW(b.get<int>(0, 2), std::invalid_argument);
}

TEST_F(PgBindDb, HundredParametersInOneStatement) {
  std::string sql = "select 0";
  pgBind b(conn_.get());
  long long expected = 0;
  // Adds $1::int8 to $100::int8 to the statement. With the values 1000 to 100000 the sum is 1000 *
  // 5050 = 5050000, so a lost or damaged parameter changes the total.
  for (int i = 1; i <= 100; ++i) {
    b.bind(std::to_string(i * 1000));  // temporaries: gone before execute
    sql += " + $" + std::to_string(i) + "::int8";
    expected += i * 1000;
  }
  ASSERT_EQ(b.execute(sql), PQErrorCode::OK) << b.getErrMsg();
  EXPECT_EQ(b.get<long long>(0, 0), expected);
}

TEST_F(PgBindDb, ViewWithoutTerminatorRunsOnlyItsOwnText) {
  const std::string text = "select 1;select 2";
  pgBind b(conn_.get());
  // The first 8 characters are "select 1", but the buffer goes on with ";select 2". libpq expects
  // a terminated string, so passing the view's pointer as it is would run both statements and
  // return 2.
  ASSERT_EQ(b.execute(std::string_view(text).substr(0, 8)), PQErrorCode::OK) << b.getErrMsg();
  EXPECT_EQ(b.get<int>(0, 0), 1);
}

TEST_F(PgBindDb, GetOrReadsNullAsItsFallback) {
  pgBind b(conn_.get());
  // Bound to get binary cells, so NULL handling is checked on that form.
  b.bind(1);
  ASSERT_EQ(b.execute("select null::text, null::int4, 'x'::text, $1::int4, null::bigint[]"), PQErrorCode::OK)
      << b.getErrMsg();
  // Without a second argument the fallback is the type's default value. It stands in for NULL
  // alone: a present cell wins over it, and a column outside the result still throws.
  EXPECT_EQ(b.getOr<std::string>(0, 0), "");
  EXPECT_EQ(b.getOr<int>(0, 1, -7), -7);
  EXPECT_EQ(b.getOr<std::string>(0, 2, "fallback"), "x");
  EXPECT_EQ(b.getOr<int>(0, 3), 1);
  EXPECT_TRUE(b.getArray(0, 4).empty());
  EXPECT_THROW(b.getOr<int>(0, 9), std::out_of_range);
}

// Statements with parameters are prepared once per connection and statement
// text; a reset connection (new server process) or a deallocated statement
// is prepared again without the caller noticing.
TEST_F(PgBindDb, ParameterStatementsArePreparedOncePerConnection) {
  // The count itself binds nothing, so it is not prepared and does not change the number it reads.
  // It comes as text, hence the string and stoi.
  const auto preparedOnServer = [&] {
    pgBind q(conn_.get());
    EXPECT_EQ(q.execute("select count(*) from pg_prepared_statements"), PQErrorCode::OK);
    return std::stoi(q.get<std::string>(0, 0));
  };
  // A baseline, so the checks hold whatever the session already has prepared.
  const int before = preparedOnServer();
  for (int i = 0; i < 3; ++i) {
    // A new object on each pass shows that prepared statements belong to the connection and not to
    // the pgBind that ran them.
    pgBind b(conn_.get());
    b.bind(i);
    ASSERT_EQ(b.execute("select $1::int4 + 1"), PQErrorCode::OK) << b.getErrMsg();
    EXPECT_EQ(b.get<int>(0, 0), i + 1);
  }
  EXPECT_EQ(preparedOnServer(), before + 1);
  // The same text with other parameter types is another statement.
  pgBind wide(conn_.get());
  // 5LL is sent as oid 20 where the loop sent 23. Reusing the int4 statement would make the server
  // read an 8-byte value as a 4-byte one.
  wide.bind(5LL);
  ASSERT_EQ(wide.execute("select $1::int4 + 1"), PQErrorCode::OK) << wide.getErrMsg();
  EXPECT_EQ(preparedOnServer(), before + 2);

  // Deallocated behind the cache's back: prepared again.
  run("DEALLOCATE ALL");
  pgBind again(conn_.get());
  again.bind(41);
  ASSERT_EQ(again.execute("select $1::int4 + 1"), PQErrorCode::OK) << again.getErrMsg();
  EXPECT_EQ(again.get<int>(0, 0), 42);

  // A reset connection starts an empty cache.
  PQreset(conn_.get());
  ASSERT_EQ(PQstatus(conn_.get()), CONNECTION_OK);
  pgBind fresh(conn_.get());
  fresh.bind(1);
  ASSERT_EQ(fresh.execute("select $1::int4 + 1"), PQErrorCode::OK) << fresh.getErrMsg();
  // The count is 1 and not 3, so the entries from before the reset are gone; their names mean
  // nothing to the new server process.
  EXPECT_EQ(pgBind::preparedCount(conn_.get()), 1u);
  pgBind::forgetPrepared(conn_.get());
  EXPECT_EQ(pgBind::preparedCount(conn_.get()), 0u);
}

TEST_F(PgBindDb, PreparedStatementsReportTheirErrors) {
  run("drop table if exists prep_t; create table prep_t (id int primary key)");
  pgBind b(conn_.get());
  b.bind(1);
  EXPECT_EQ(b.execute("insert into prep_t values ($1)"), PQErrorCode::OK) << b.getErrMsg();
  b.reset();
  b.bind(1);
  // This text is already prepared, so the error comes from running the statement. The missing
  // table below fails earlier, while the statement is being prepared, and both must map to their
  // codes.
  EXPECT_EQ(b.execute("insert into prep_t values ($1)"), PQErrorCode::UNIQUE_VIOLATION);
  b.reset();
  b.bind(1);
  EXPECT_EQ(b.execute("select * from no_such_table where id = $1"), PQErrorCode::UNDEFINED_TABLE);
  EXPECT_NE(b.getErrMsg().find("no_such_table"), std::string::npos);
  // A table dropped and made again under a prepared statement.
  run("drop table prep_t; create table prep_t (id int primary key, extra text)");
  b.reset();
  b.bind(2);
  // The text was prepared against the dropped table. It must run against the new one, where the
  // extra column is left NULL.
  EXPECT_EQ(b.execute("insert into prep_t values ($1)"), PQErrorCode::OK) << b.getErrMsg();
}

}  // namespace

// Ends conn's server process from another connection, as a database restart
// would, and waits until it is gone.
void terminateBackendOf(PGconn* victim, PGconn* other) {
  // libpq keeps the process id on the client side, so asking for it sends nothing over the
  // connection about to be ended.
  const std::string pid = std::to_string(PQbackendPID(victim));
  pgBind kill(other);
  ASSERT_EQ(kill.execute("SELECT pg_terminate_backend(" + pid + ", 5000)"), PQErrorCode::OK)
      << kill.getErrMsg();
}

TEST_F(PgBindDb, ALostConnectionIsResetAndAReadRetriedOnceOutsideTransactions) {
  run("CREATE TABLE IF NOT EXISTS lost_connection (n int)");
  auto other = connect();
  struct step_case {
    const char* what;
    bool in_transaction;
    const char* sql;
    bool with_param;
    PQErrorCode expected;
  };
  // A read can be repeated without harm. A write cannot, because the server may have committed it
  // before the connection broke, and a second run could insert twice. Inside a transaction even a
  // read must fail, since the earlier statements were lost with the old session and a silent retry
  // would hide that.
  const step_case cases[] = {
      {"plain read", false, "SELECT 1", false, PQErrorCode::OK},
      {"read with a parameter", false, "SELECT $1::int", true, PQErrorCode::OK},
      {"write, which may have happened", false, "INSERT INTO lost_connection VALUES (1)", false,
       PQErrorCode::UNKNOWN_ERROR},
      {"read inside a transaction", true, "SELECT 1", false, PQErrorCode::UNKNOWN_ERROR},
  };
  for (const step_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.in_transaction) run("BEGIN");
    terminateBackendOf(conn_.get(), other.get());
    pgBind statement(conn_.get());
    if (c.with_param) statement.bind(7);
    EXPECT_EQ(statement.execute(c.sql), c.expected) << statement.getErrMsg();
    // Whatever the outcome, the connection serves the next statement.
    EXPECT_EQ(PQstatus(conn_.get()), CONNECTION_OK);
    // A new object on the same connection shows that it was reset after the failures too, and that
    // no transaction from before remains open.
    pgBind next(conn_.get());
    EXPECT_EQ(next.execute("SELECT 2"), PQErrorCode::OK) << next.getErrMsg();
  }
  // Leading blanks, letter case and an opening parenthesis do not hide a select. The WITH
  // statement ends in a select but deletes rows on the way, so judging by its last part would
  // allow a harmful retry.
  EXPECT_TRUE(pgBind::onlyReads("  select 1"));
  EXPECT_TRUE(pgBind::onlyReads("(SELECT 1) UNION (SELECT 2)"));
  EXPECT_FALSE(pgBind::onlyReads("with x as (delete from t returning *) select * from x"));
  EXPECT_FALSE(pgBind::onlyReads("update t set n = 1"));
}
