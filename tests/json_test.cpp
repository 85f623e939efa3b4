/*
 * Runs the JSON text helpers and the whole-file helpers against tables of fixed input. On the
 * writing side strings are quoted and numbers formatted; on the reading side valore_json is
 * lenient and picks one value out of text that may be cut short, while oggetto_json_valido is
 * strict and accepts nothing but one complete object. scrivi_file and leggi_file carry bytes
 * unchanged, and leggi_json differs from leggi_file by dropping a leading byte-order mark. The
 * file tests each work in a temporary folder of their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json.h"
#include "support/processo.h"

TEST(StringaJson, Escaping) {
    const struct { std::string in, out; } casi[] = {
        {"say \"hi\"\\\n", "\"say \\\"hi\\\"\\\\\\n\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"\r\t", "\"\\r\\t\""},
        {"\x7f", "\"\x7f\""},
        {"caff\xc3\xa8", "\"caff\xc3\xa8\""},
        {"a/b", "\"a/b\""},
        {"", "\"\""},
        {std::string("\0", 1), "\"\\u0000\""},
    };
    for (const auto& c : casi) EXPECT_EQ(stringa_json(c.in), c.out) << c.in;
}

TEST(NumeroJson, FixedDecimals) {
    EXPECT_EQ(numero_json(12.345, 1), "12.3");
    EXPECT_EQ(numero_json(7.0, 0), "7");
    EXPECT_EQ(numero_json(0.48, 2), "0.48");
    EXPECT_EQ(numero_json(-1.5, 0), "-2");
    // 1e300 needs 301 digits; 47 characters and the terminator fill the buffer.
    EXPECT_EQ(numero_json(1e300, 0).size(), 47u);  // the 48-byte buffer cuts it
}

TEST(ValoreJson, Lookup) {
    // Lookup scans for the first quoted match without following the nesting, so "p" is found
    // inside "o". An unquoted value ends at a comma or closing brace, which is why [1,2] gives
    // "[1". A missing key and an empty string both give "", so a caller cannot tell them apart.
    const struct { std::string doc, chiave, atteso; } casi[] = {
        {R"({"a": 12 , "b":true})", "a", "12"},
        {R"({"a": 12 , "b":true})", "b", "true"},
        {R"({"a":"nome","b":"z","nome":"y"})", "nome", "z"},
        {R"({"t":"a\u00e9b"})", "t", "a\xe9" "b"},
        {R"({"s":"abc)", "s", "abc"},
        {R"({"v":[1,2]})", "v", "[1"},
        {R"({"v":[5]})", "v", "[5]"},
        {R"({"o":{"p":1}})", "p", "1"},
        {R"({"a":1})", "z", ""},
        {"{\"a\": \n\t ", "a", ""},
        {R"({"a"})", "a", ""},
        {R"({"s":"x\"y\\z\/w\bq"})", "s", "x\"y\\z/wbq"},
        {R"({"s":"l\nm\tn\ro"})", "s", "l\nm\tn\ro"},
        {R"({"s":"ab\u00)", "s", "abu00"},
        {R"({"s":"ab\u0041")", "s", "abA"},
        {R"({"s":"ab\u00zz"})", "s", std::string("ab\0", 3)},
        {"{\"s\":\"ab\\", "s", "ab\\"},
        {"{\"n\":\t-3.5\t}", "n", "-3.5\t"},
        {"{\"n\":7\r\n}", "n", "7"},
        {"\"a\"", "a", ""},
        {"", "", ""},
        {R"({"e":""})", "e", ""},
    };
    for (const auto& c : casi) EXPECT_EQ(valore_json(c.doc, c.chiave), c.atteso) << c.doc << " / " << c.chiave;
}

TEST(FileInteri, ReadAndWrite) {
    CartellaTemporanea t;
    const std::filesystem::path p = std::filesystem::path(t.percorso) / "grande.bin";
    std::string dati(200000, '\0');
    // 7 and 256 share no factor, so i * 7 runs through all 256 byte values: a stop at NUL or a
    // translated line ending would show in the comparison.
    for (size_t i = 0; i < dati.size(); ++i) dati[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(scrivi_file(p, dati));
    EXPECT_EQ(leggi_file(p), dati);

    const auto vuoto = std::filesystem::path(t.percorso) / "vuoto.json";
    EXPECT_TRUE(scrivi_file(vuoto, ""));
    EXPECT_TRUE(std::filesystem::exists(vuoto));
    EXPECT_EQ(std::filesystem::file_size(vuoto), 0u);

    // A missing file reads as "", just like an empty one, and the next line shows that scrivi_file
    // does not create missing folders.
    EXPECT_EQ(leggi_file(std::filesystem::path(t.percorso) / "manca"), "");
    EXPECT_FALSE(scrivi_file(std::filesystem::path(t.percorso) / "manca" / "x.json", "{}"));
}

// Windows editors save UTF-8 with a byte-order mark: a JSON file that starts
// with one is read as if it did not, and only that mark at the start goes.
TEST(FileInteri, JsonWithByteOrderMark) {
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        std::string testo, atteso;
    } casi[] = {
        {"", ""},
        {bom, ""},
        {bom + "{\"a\":1}", "{\"a\":1}"},
        {bom + bom + "{}", bom + "{}"},
        {"{\"a\":\"" + bom + "\"}", "{\"a\":\"" + bom + "\"}"},
        {"\xEF\xBB{}", "\xEF\xBB{}"},
        {" " + bom + "{}", " " + bom + "{}"},
    };
    // The mark is dropped when its three bytes are complete and at the very start, and just once:
    // two marks leave one, and two of the three bytes stay as they are.
    for (const auto& c : casi) EXPECT_EQ(senza_bom(c.testo), c.atteso) << c.testo;

    CartellaTemporanea t;
    const auto p = std::filesystem::path(t.percorso) / "impostazioni.json";
    ASSERT_TRUE(scrivi_file(p, bom + "{\"porta\":8811}"));
    EXPECT_EQ(leggi_json(p), "{\"porta\":8811}");
    EXPECT_EQ(leggi_file(p), bom + "{\"porta\":8811}");  // other files keep every byte
    EXPECT_EQ(leggi_json(std::filesystem::path(t.percorso) / "manca"), "");
}

// Text from a script is kept only when it is one whole object: a truncated
// or otherwise broken line would break the document it is pasted into.
TEST(OggettoJsonValido, Cases) {
    const struct {
        std::string testo;
        bool valido;
    } casi[] = {
        {"{}", true},
        {" {\"ok\": true, \"ingressi\": [{\"nome\": \"Cam 1\", \"aux\": 9}], \"x\": null}\r\n", true},
        {"{\"a\":-0.5e+3,\"b\":[1,2.25,[]],\"c\":{\"d\":false},\"e\":\"\\u00e8 \\\"q\\\" \\\\ \\/\"}", true},
        {"{\"nome\":\"caf\xc3\xa9\"}", true},
        {"{\"ok\": true, \"ingressi\": [{\"nome\": \"Ca", false},  // cut short
        {"{\"ok\": true", false},
        {"{\"ok\": true}}", false},
        {"{\"ok\": true} {}", false},
        {"[1]", false},  // not an object
        {"\"x\"", false},
        {"", false},
        {"{\"a\":01}", false},
        {"{\"a\":1.}", false},
        {"{\"a\":.5}", false},
        {"{\"a\":+1}", false},
        {"{\"a\":tru}", false},
        {"{\"a\":1,}", false},
        {"{a:1}", false},
        {"{\"a\" 1}", false},
        {"{\"a\":\"tab\there\"}", false},  // raw control byte
        {"{\"a\":\"\\x\"}", false},
        {"{\"a\":\"\\u12g4\"}", false},
        {"{\"a\":\"end\\", false},
        {std::string(200, '{'), false},
        {"{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}", false},  // too deep
    };
    // The last row is balanced and well formed; 100 arrays inside an object make 101 levels, and
    // the depth alone gets it refused. White space around the object is accepted, a second object
    // after it is not.
    for (const auto& c : casi) EXPECT_EQ(oggetto_json_valido(c.testo), c.valido) << c.testo;
}
