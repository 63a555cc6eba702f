// Tags of the corpus MDX files against Perl XBase::Index (names, unique flag) and the
// expressions Xbase64 was given when it wrote them; tags of the corpus CDX files against Perl
// XBase::Index (names, key and FOR expressions, unique flag); damaged files give a German error.
#include "engine/dbase/index_tags.h"
#include "engine/error.h"
#include "support/corpus.h"
#include "support/files.h"
#include "dbase_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace fs = std::filesystem;
using kalvio::dbase::readCdxTags;
using kalvio::dbase::readMdxTags;

namespace {

// What a Perl program prints for the index file `f`.
std::string perlOutput(const std::string& program, const fs::path& f)
{
    fs::path out = kalvio::dbasetest::freshDir("index-perl") / "tags.txt";
    std::string cmd = "perl -MXBase::Index -e '" + program + "' '" + f.string() + "' >'" + out.string() + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << kalvio::testfiles::readFile(out);
    return kalvio::testfiles::readFile(out);
}

// "NAME u=0" per tag, sorted by name, as Perl XBase::Index reads the MDX tag table.
std::string perlTags(const fs::path& mdx)
{
    return perlOutput("$i = XBase::Index->new($ARGV[0]) or die XBase::Index->errstr; "
                      "print \"$_ u=$i->{tags}{$_}{unique}\\n\" for $i->tags",
                      mdx);
}

// "NAME|key|for|u" per tag of a CDX, in directory order, as Perl XBase::Index reads it.
std::string perlCdxTags(const fs::path& cdx)
{
    return perlOutput("$i = XBase::Index->new($ARGV[0], type => \"C\") or die XBase::Index->errstr; "
                      "for $t ($i->tags) { $x = XBase::Index->new($ARGV[0], tag => $t, type => \"C\") or die; "
                      "print \"$t|$x->{key_string}|$x->{for_string}|\", $x->{index_options} & 1, \"\\n\" }",
                      cdx);
}

// Each file, written as given, is refused by `read` as damaged, in German.
void expectDamaged(std::vector<kalvio::dbase::IndexTag> (*read)(const fs::path&),
                   const std::vector<std::pair<std::string, std::string>>& files)
{
    fs::path dir = kalvio::dbasetest::freshDir("index-damaged");
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        kalvio::testfiles::writeFile(dir / name, bytes);
        try {
            read(dir / name);
            ADD_FAILURE() << "no error";
        } catch (const kalvio::Error& e) {
            EXPECT_NE(std::string(e.what()).find("ist beschädigt"), std::string::npos) << e.what();
        }
    }
}

} // namespace

TEST(MdxTags, CorpusFilesAgreeWithPerlXBase)
{
    KALVIO_NEED_CORPUS();
    const std::map<std::string, std::string> expressions = {
        {"NAME", "NAME"}, {"BORN", "BORN"}, {"AMOUNT", "AMOUNT"}, {"CITYNM", "CITY+NAME"}};
    for (const char* rel : {"dbase/xbase64-generated/MDX512.MDX", "dbase/xbase64-generated/MDXDEMO.MDX"}) {
        SCOPED_TRACE(rel);
        fs::path f = kalvio::testcorpus::file(rel);
        ASSERT_TRUE(fs::exists(f));
        auto tags = readMdxTags(f);
        std::vector<std::string> ours;
        for (const auto& t : tags) {
            ours.push_back(t.name + " u=" + (t.unique ? "1" : "0"));
            EXPECT_EQ(t.expression, expressions.at(t.name)) << t.name;
            EXPECT_EQ(t.descending, t.name == "AMOUNT") << t.name;
            EXPECT_EQ(t.filter, "") << t.name;
        }
        std::sort(ours.begin(), ours.end());
        std::string joined;
        for (const auto& l : ours)
            joined += l + "\n";
        EXPECT_EQ(joined, perlTags(f));
    }
}

TEST(CdxTags, CorpusFilesAgreeWithPerlXBase)
{
    KALVIO_NEED_CORPUS();
    for (const char* rel : {"dbase/dbd-xbase/rooms.cdx", "dbase/infused-dbf/foxprodb/calls.CDX",
                            "dbase/infused-dbf/foxprodb/contacts.CDX", "dbase/infused-dbf/foxprodb/setup.CDX",
                            "dbase/infused-dbf/foxprodb/types.CDX", "dbase/go-dbase/database/employees.CDX",
                            "dbase/go-dbase/database/expense reports.CDX", "dbase/php-xbase/foxpro/issue115.cdx"}) {
        SCOPED_TRACE(rel);
        fs::path f = kalvio::testcorpus::file(rel);
        ASSERT_TRUE(fs::exists(f));
        std::string ours;
        for (const auto& t : readCdxTags(f)) {
            ours += t.name + "|" + t.expression + "|" + t.filter + "|" + (t.unique ? "1" : "0") + "\n";
            EXPECT_FALSE(t.descending) << t.name;
        }
        EXPECT_EQ(ours, perlCdxTags(f));
    }
}

TEST(CdxTags, DamagedFilesAreRefusedInGerman)
{
    KALVIO_NEED_CORPUS();
    std::string good = kalvio::testfiles::readFile(kalvio::testcorpus::file("dbase/dbd-xbase/rooms.cdx"));
    ASSERT_GT(good.size(), 2048u);
    std::string badRoot = good;
    badRoot[2] = char(0x7F);           // root node far beyond the end
    std::string badCount = good;
    size_t root = uint8_t(good[0]) | uint8_t(good[1]) << 8;
    badCount[root + 2] = char(0xFF);   // more entries than a node holds
    expectDamaged(readCdxTags, {{"short.cdx", good.substr(0, 700)}, {"root.cdx", badRoot}, {"count.cdx", badCount},
                                {"text.cdx", std::string(4096, 'x')}});
}

TEST(MdxTags, DamagedFilesAreRefusedInGerman)
{
    KALVIO_NEED_CORPUS();
    std::string good = kalvio::testfiles::readFile(kalvio::testcorpus::file("dbase/xbase64-generated/MDX512.MDX"));
    ASSERT_GT(good.size(), 2048u);
    std::string badTagPage = good;
    badTagPage[544] = char(0xFF);  // header page of tag 1 far beyond the end
    std::string tooManyTags = good;
    tooManyTags[28] = char(60);    // more tags in use than slots
    fs::path dir = kalvio::dbasetest::freshDir("mdx-missing");
    expectDamaged(readMdxTags, {{"short.mdx", good.substr(0, 300)}, {"page.mdx", badTagPage}, {"count.mdx", tooManyTags},
                                {"text.mdx", std::string(4096, 'x')}});
    EXPECT_THROW(readMdxTags(dir / "missing.mdx"), kalvio::Error);
}
