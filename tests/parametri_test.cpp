#include "web/parametri.h"

#include <gtest/gtest.h>

#include <string>

TEST(Parametro, ExactKeysAndDecoding) {
    const std::string q = "a=1&testo=ciao+a%20tutti&b&xnome=7&nome=&nome=second";
    const struct {
        std::string nome, atteso;
    } casi[] = {
        {"testo", "ciao a tutti"},
        {"a", "1"},
        {"b", ""},     // no '='
        {"c", ""},     // absent
        {"A", ""},     // keys are case-sensitive
        {"nome", ""},  // the first match wins, even when empty
        {"xnome", "7"},
        {"", ""},
    };
    for (const auto& c : casi) EXPECT_EQ(parametro(q, c.nome), c.atteso) << c.nome;
    EXPECT_EQ(parametro("", "a"), "");
    EXPECT_EQ(parametro("k=a=b", "k"), "a=b");  // split at the first '=' only
    EXPECT_EQ(parametro("&&k=v&", "k"), "v");
    EXPECT_EQ(parametro("=v", ""), "v");
}

TEST(Parametro, PresenceNeedsTheExactKeyWithEquals) {
    const std::string q = "cognome=x&audio&modo=";
    EXPECT_FALSE(parametro_presente(q, "nome"));   // a longer key does not count
    EXPECT_FALSE(parametro_presente(q, "audio"));  // no '='
    EXPECT_TRUE(parametro_presente(q, "modo"));
    EXPECT_TRUE(parametro_presente(q, "cognome"));
    EXPECT_FALSE(parametro_presente("", "modo"));
}

TEST(DecodificaUrl, Bytes) {
    const struct {
        std::string in, out;
    } casi[] = {
        {"100%", "100%"},
        {"%41%42", "AB"},
        {"a+b", "a b"},
        {"%2", "%2"},  // too close to the end
        {"x%4", "x%4"},
        {"%4G", "\x04"},  // the G is consumed too
        {"%zz", std::string("\0", 1)},
        {"%C3%A8", "\xc3\xa8"},  // UTF-8 arrives as bytes
        {"%2B", "+"},
        {"%-1", std::string("\0", 1)},  // no sign: '-' is not a digit
    };
    for (const auto& c : casi) EXPECT_EQ(decodifica_url(c.in), c.out) << c.in;
}
