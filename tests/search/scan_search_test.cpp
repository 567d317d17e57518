// A search that reads the vault once must give what the kept index gives on the same notes: the same hits
// in the same order, with the same snippets, and the same warnings; so must a listing made while reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "search/search.h"
#include "vault/listing.h"
#include "vault/vault_fixture.h"

using namespace tavelo;

namespace {

class ScanSearch : public vault_test::VaultTest {
protected:
    ScanSearch() {
        // Enough notes for several threads, in folders that sort otherwise than the walk meets them; equal
        // titles and scores, equal names in different folders and names that differ in case only.
        const char* folders[] = {"", "Work/", "archive/", "Work/Old/", "Zeta/", "Uncategorized/"};
        for (int i = 0; i < 720; ++i) {
            std::string folder = folders[i % 6];
            std::string name = i % 9 == 0 ? "Same" : i % 9 == 1 ? "same" : "n" + std::to_string(i);
            if (i % 9 < 2) name += std::to_string(i % 4);
            std::string title = i % 5 == 0 ? "Shared title" : "Title " + std::to_string(i % 40);
            std::string tags = i % 3 == 0 ? "[dev, Plan]" : "[home]";
            std::string body = "# Heading\n\n";
            for (int k = 0; k < i % 4; ++k) body += "The PLAN is a plan; ";
            if (i % 7 == 0) body += "an \"exact phrase\" here and skip-me there.\n";
            if (i % 11 == 0) body += "Ünïcode plan ✍️ text\n";
            write(folder + name + ".md",
                  "---\ntitle: " + title + "\ntags: " + tags + "\nupdated: 2024-01-0" + std::to_string(1 + i % 9) +
                      "\n---\n" + body);
        }
        // One folder is read by one thread: more matches there than that thread keeps at once, the best of the
        // vault among them, with equal scores and titles, so that matches are let go of while the walk goes on.
        for (int i = 0; i < 900; ++i) {
            std::string body;
            for (int k = 0; k < 10 + (i * 7) % 5; ++k) body += "plan ";
            write("Many/m" + std::to_string(i) + ".md",
                  "---\ntitle: Many " + std::to_string(i % 3) + "\n---\n" + body + (i % 11 == 0 ? "heading" : ""));
        }
        write("Work/bad.md", "plan \xFF");
        write("no-front.md", "just a plan without front matter");
        write("broken-front.md", "---\ntitle: [unclosed\n---\nplan body");
    }
};

}  // namespace

TEST_F(ScanSearch, GivesTheIndexHitsAndWarnings) {
    const char* queries[] = {"plan",        "PLAN tag:dev", "category:work plan", "title:shared", "plan -skip-me",
                             "\"exact phrase\"", "tag:home",     "ünïcode",            "",             "nothing-here",
                             "plan heading"};
    for (const char* query : queries) {
        const auto at_start = new_log_messages().size();
        const auto expected = index_search(index_build(list_notes_with_bodies(root())), query);
        const auto after_index = new_log_messages();
        const auto got = search_vault(root(), query);
        const auto after_scan = new_log_messages();
        EXPECT_EQ(got, expected) << query;
        const std::vector<std::string> index_warnings(after_index.begin() + static_cast<std::ptrdiff_t>(at_start),
                                                      after_index.end());
        const std::vector<std::string> scan_warnings(
            after_scan.begin() + static_cast<std::ptrdiff_t>(after_index.size()), after_scan.end());
        EXPECT_EQ(index_warnings, std::vector<std::string>{"warn vault: unreadable note: " + (root() / "Work/bad.md").string()});
        EXPECT_EQ(scan_warnings, index_warnings) << query;

    }
    EXPECT_EQ(search_vault(root(), "plan").size(), max_search_hits);
}

TEST_F(ScanSearch, ListingWhileReadingGivesTheListOfTheNotesWithBodies) {
    std::vector<NoteMeta> expected;
    for (const NoteWithBody& note : list_notes_with_bodies(root())) expected.push_back(note.meta);
    EXPECT_EQ(list_vault_notes(root()), expected);
}

namespace {

// Notes whose title, tags or category hold a query's text that their raw bytes do not: a search that skips
// the front matter of notes whose text lacks the query's words must still find each of them.
class RespelledFrontMatter : public vault_test::VaultTest {
protected:
    RespelledFrontMatter() {
        write("escaped.md", "---\ntitle: \"Caf\\u00e9 \\x41lpha\"\ntags: [\"\\u0075rgent\"]\n---\nbody\n");
        write("doubled-quote.md", "---\ntitle: 'it''s done'\n---\nbody\n");
        write("folded.md", "---\ntitle: >\n  spring\n  cleaning\n---\nbody\n");
        write("plain-lines.md", "---\ntitle: autumn\n  harvest\n---\nbody\n");
        write("literal-crlf.md", "---\r\ntags:\r\n- |\r\n    winter\r\n    sale\r\n---\r\nbody\r\n");
        write("escaped-break.md", "---\ntitle: \"summer\\\n  fair\"\n---\nbody\n");
        write("Quarterly Zebra.md", "---\ntags: [finance]\n---\nbody\n");
        write("unreadable Yak.md", "---\ntitle: Ignored\ntags: word\n---\nbody\n");
        write("Ledger/Walrus.md", "no front matter\n");
        write("root-note.md", "---\ntitle: Root\n---\nbody\n");
        // An escape in a key that no field reads, and in the body a word that another note has in its name.
        write("Other/plain.md", "---\ntitle: Plain\ntags: [misc]\nnote: cafe \\u00e9\n---\nzebra in the body\n");
    }
};

}  // namespace

TEST_F(RespelledFrontMatter, EveryNoteThatCanMatchIsFound) {
    struct Row {
        const char* query;
        const char* finds;  // a path among the hits, or nullptr for none
    };
    const Row rows[] = {
        {"café", "escaped.md"},                         // a \u escape in a double-quoted title
        {"alpha", "escaped.md"},                        // \x41 reads as a capital A
        {"tag:urgent", "escaped.md"},                   // a filter only, on an escaped tag
        {"it's", "doubled-quote.md"},                   // '' in a single-quoted title
        {"\"spring cleaning\"", "folded.md"},           // a folded block scalar
        {"\"autumn harvest\"", "plain-lines.md"},       // a plain scalar over two lines
        {"\"winter\nsale\"", "literal-crlf.md"},        // a literal block tag with CRLF lines
        {"summerfair", "escaped-break.md"},             // an escaped line break joins the lines
        {"zebra", "Quarterly Zebra.md"},                // the title from the file name
        {"title:quarterly", "Quarterly Zebra.md"},      // a title filter on that title
        {"yak", "unreadable Yak.md"},                   // an unreadable block: the title is the name
        {"ledger", "Ledger/Walrus.md"},                 // a word of the category
        {"category:ledger walrus", "Ledger/Walrus.md"}, // a category filter and the name
        {"uncategorized root", "root-note.md"},         // the root's category name
        {"zebra -quarterly", "Other/plain.md"},         // an exclusion beside a word
        {"-zebra", nullptr},                            // exclusions alone find nothing
        {"category:nowhere zebra", nullptr},
        {"tag:cafe", nullptr},  // text of another key is no tag
    };
    const auto expected_index = index_build(list_notes_with_bodies(root()));
    for (const Row& row : rows) {
        const auto got = search_vault(root(), row.query);
        EXPECT_EQ(got, index_search(expected_index, row.query)) << row.query;
        if (!row.finds) {
            EXPECT_TRUE(got.empty()) << row.query;
            continue;
        }
        EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const SearchHit& hit) { return hit.note.path == row.finds; }))
            << row.query;
    }
}
