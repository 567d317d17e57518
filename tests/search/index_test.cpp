/*
 * Tests the in-memory search index. index_build keeps each note with lower-cased copies of title,
 * tags, category and body; index_add and index_remove change it by path. index_search parses the
 * query into terms, quoted phrases, tag:, category: and title: filters and "-" exclusions, scores
 * each note by where its needles occur, ranks by score then title bytes then index order, and
 * keeps at most one hundred hits, each with up to three marked snippets. The hits can then be
 * written as pretty JSON.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "search/search.h"

using namespace tavelo;

namespace {

// Builds a note from a vault path: "Work/Q.md" has category "Work" and name "Q". With no slash the
// category is "Uncategorized", and the last three bytes are always dropped, so every path must end
// in ".md".
NoteWithBody note(std::string path, std::string title, std::vector<std::string> tags, std::string body) {
    NoteWithBody item;
    const std::size_t slash = path.rfind('/');
    item.meta.category = slash == std::string::npos ? "Uncategorized" : path.substr(0, slash);
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    item.meta.name = path.substr(name_start, path.size() - name_start - 3);
    item.meta.path = std::move(path);
    item.meta.title = std::move(title);
    item.meta.tags = std::move(tags);
    // A fixed updated value keeps the JSON comparisons exact.
    item.meta.updated = "2024-05-06";
    item.body = std::move(body);
    return item;
}

std::vector<std::string> paths_of(const std::vector<SearchHit>& hits) {
    std::vector<std::string> paths;
    for (const SearchHit& hit : hits) paths.push_back(hit.note.path);
    return paths;
}

}  // namespace

TEST(SearchIndex, BuildsLowerCasedCopiesAndKeepsTheBody) {
    // Lower-casing touches only ASCII letters, so the non-ASCII tag's bytes come out unchanged.
    const auto index = index_build({note("Work/Q.md", "Big PLAN", {"Urgent", "\xC3\x84x"}, "Body TEXT")});
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].body, "Body TEXT");
    EXPECT_EQ(index[0].body_lower, "body text");
    EXPECT_EQ(index[0].title_lower, "big plan");
    EXPECT_EQ(index[0].tags_lower, (std::vector<std::string>{"urgent", "\xC3\x84x"}));
    EXPECT_EQ(index[0].category_lower, "work");
    EXPECT_EQ(index[0].meta.title, "Big PLAN");
}

TEST(SearchIndex, AddAppendsDuplicatesAndRemoveTakesEveryCopy) {
    auto index = index_build({note("a.md", "a", {}, ""), note("b.md", "b", {}, ""), note("c.md", "c", {}, "")});
    // index_add appends even when the path is already present; index_remove then takes every entry
    // with that path and does nothing for an absent one.
    index_add(index, note("a.md", "a again", {}, ""));
    index_remove(index, "b.md");
    index_remove(index, "missing.md");
    index_remove(index, "A.md");  // byte for byte, so no match
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[0].meta.path, "a.md");
    EXPECT_EQ(index[1].meta.path, "c.md");
    EXPECT_EQ(index[2].meta.title, "a again");
    index_remove(index, "a.md");
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].meta.path, "c.md");
}

TEST(SearchIndex, QueriesThatAskForNothingFindNothing) {
    const auto index = index_build({note("Uncategorized.md", "tag: category: title:", {"tag:"}, "anything - x")});
    // None of these queries has a needle that can score: an exclusion alone, or a filter with no
    // value, finds nothing even though the note holds those words.
    for (const char* query : {"", "   \t ", "-x", "-x -y", "tag:", "category:", "title:", "tag: category: title:", "-"})
        EXPECT_TRUE(index_search(index, query).empty()) << query;
}

TEST(SearchIndex, Scoring) {
    const auto index = index_build({
        note("Food/Apple.md", "Apple pie", {}, "An apple a day, APPLE again."),
        note("Root.md", "Root", {}, "nothing here"),
        note("Tags/T.md", "t", {"Fruit", "fruitcake"}, "fruit"),
        note("Tags/U.md", "u", {"Fruity"}, "none"),
    });
    struct Case {
        const char* name;
        std::string query;
        std::vector<std::pair<std::string, std::uint32_t>> hits;
    };
    // Weights seen here: title 10, tag 6, category 4, body 1 per occurrence, summed over needles.
    // "apple" gives title 10 + body 2 = 12, and repeating the term doubles it to 24. A match
    // through filters alone scores 1, and a filter adds nothing once a term scores: "tag:fruit
    // fruit" gives T 6 + 6 + 1 = 13. Exclusions drop a note through its tags or body but not its
    // category.
    const Case cases[] = {
        {"title once and body twice", "apple", {{"Food/Apple.md", 12}}},
        {"the same term twice counts twice", "APPLE apple", {{"Food/Apple.md", 24}}},
        {"every needle must occur", "apple nothing", {}},
        {"vault root through its category", "uncategorized", {{"Root.md", 4}}},
        {"category only counts once per occurrence", "food", {{"Food/Apple.md", 4}}},
        {"tag counts add up over tags", "fruit", {{"Tags/T.md", 6 + 6 + 1}, {"Tags/U.md", 6}}},
        {"filters only score 1", "tag:FRUIT", {{"Tags/T.md", 1}, {"Tags/U.md", 1}}},
        {"category filter is a substring anywhere", "category:ags", {{"Tags/T.md", 1}, {"Tags/U.md", 1}}},
        {"title filter", "title:PIE", {{"Food/Apple.md", 1}}},
        {"exclusion looks at tags", "tag:fruit -cake", {{"Tags/U.md", 1}}},
        {"exclusion ignores the category", "apple -food", {{"Food/Apple.md", 12}}},
        {"exclusion looks at the body", "apple -day", {}},
        {"non-ASCII capitals are not folded", "\xC3\x84pple", {}},
        {"phrase across a blank", "\"a day,\"", {{"Food/Apple.md", 1}}},
        {"filter plus term", "tag:fruit fruit", {{"Tags/T.md", 13}, {"Tags/U.md", 6}}},
    };
    for (const Case& c : cases) {
        const auto hits = index_search(index, c.query);
        std::vector<std::pair<std::string, std::uint32_t>> got;
        // Hits are compared as (path, score) pairs in rank order.
        for (const SearchHit& hit : hits) got.emplace_back(hit.note.path, hit.score);
        EXPECT_EQ(got, c.hits) << c.name;
    }
}

TEST(SearchIndex, SnippetsFollowNeedleOrderTermsFirstAtMostThree) {
    const auto index = index_build({note("Notes/n.md", "Zed", {}, "The quick brown fox jumps over the lazy dog")});
    auto hits = index_search(index, "\"brown fox\" lazy");
    ASSERT_EQ(hits.size(), 1u);
    // The term's snippet comes before the phrase's even though the phrase is written first in the
    // query.
    EXPECT_EQ(hits[0].snippets, (std::vector<std::string>{"The quick brown fox jumps over the <mark>lazy</mark> dog",
                                                          "The quick <mark>brown fox</mark> jumps over the lazy dog"}));

    // A repeated term produces its snippet twice, once per needle.
    hits = index_search(index, "lazy lazy");
    ASSERT_EQ(hits.size(), 1u);
    ASSERT_EQ(hits[0].snippets.size(), 2u);
    EXPECT_EQ(hits[0].snippets[0], hits[0].snippets[1]);

    // Four needles would make four snippets; only three are kept.
    hits = index_search(index, "the quick brown fox");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].snippets.size(), 3u);

    hits = index_search(index, "zed");
    ASSERT_EQ(hits.size(), 1u);
    // Title weight alone gives 10, and with no body match there is nothing to cut a snippet from.
    EXPECT_EQ(hits[0].score, 10u);
    EXPECT_TRUE(hits[0].snippets.empty()) << "a title-only match makes no snippet";
}

TEST(SearchIndex, InvalidUtf8NeverCutsACharacter) {
    // "\xA9" alone is the second byte of "é": as a lossy read of the query it can no longer match inside it.
    // A body that is not valid UTF-8 is repaired the same way, so the replacement character finds it.
    const auto index = index_build({note("c.md", "c", {}, "caf\xC3\xA9"), note("d.md", "d", {}, "bad \xFF byte")});
    EXPECT_EQ(index[1].body, "bad \xEF\xBF\xBD byte");
    const auto hits = index_search(index, "\xA9");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].snippets, (std::vector<std::string>{"bad <mark>\xEF\xBF\xBD</mark> byte"}));
}

// 5.md scores 2 and leads; the ties at 1 sort by title bytes, so "" < "A" < "a" < "ab" < "b", and
// the two titles "a" keep index order, 2.md before 4.md.
TEST(SearchIndex, RanksByScoreThenTitleBytesThenIndexOrder) {
    const auto index = index_build({
        note("1.md", "b", {}, "k"),
        note("2.md", "a", {}, "k"),
        note("3.md", "A", {}, "k"),
        note("4.md", "a", {}, "k"),
        note("5.md", "z", {}, "k k"),
        note("6.md", "", {}, "k"),
        note("7.md", "ab", {}, "k"),
    });
    EXPECT_EQ(paths_of(index_search(index, "k")),
              (std::vector<std::string>{"5.md", "6.md", "3.md", "2.md", "4.md", "7.md", "1.md"}));
}

TEST(SearchIndex, KeepsTheHundredBest) {
    // A large index is searched by several threads; the ties between them must still fall in index order.
    for (const int count : {150, 5000}) {
        std::vector<NoteWithBody> items;
        for (int i = 0; i < count; ++i) {
            std::string body;
            // Note i repeats "word" ((i * 37) % 11) + 1 times, from 1 to 11, so scores tie often
            // and titles of thirteen kinds decide within a score.
            for (int r = 0; r <= (i * 37) % 11; ++r) body += "word ";
            items.push_back(note("n" + std::to_string(i) + ".md", "title " + std::to_string(i % 13), {}, body));
        }
        const auto index = index_build(items);
        const auto hits = index_search(index, "word");
        ASSERT_EQ(hits.size(), 100u);

        // Stable sort of every candidate, the plain way, then the first 100.
        std::vector<std::size_t> order(index.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const auto sa = count_occurrences(index[a].body_lower, "word");
            const auto sb = count_occurrences(index[b].body_lower, "word");
            if (sa != sb) return sa > sb;
            return index[a].meta.title < index[b].meta.title;
        });
        for (std::size_t i = 0; i < hits.size(); ++i) {
            ASSERT_EQ(hits[i].note, index[order[i]].meta) << count << " notes, hit " << i;
            ASSERT_EQ(hits[i].score, count_occurrences(index[order[i]].body_lower, "word"));
            ASSERT_EQ(hits[i].snippets.size(), 1u);
        }
    }
}

TEST(SearchIndex, PrettyJson) {
    // An empty list is written as "[]" with no line break.
    EXPECT_EQ(search_hits_to_json({}), "[]");
    SearchHit first;
    first.note = note("Work/Plan.md", "Plan <b> & \xC3\xA9", {"x"}, "").meta;
    first.score = 12;
    // The pretty output keeps "<", "&" and non-ASCII text as they are and escapes only the quotes.
    first.snippets = {"<mark>plan</mark> \"q\" \xE2\x80\xA6"};
    SearchHit second;
    second.note = note("Root.md", "Root", {}, "").meta;
    second.score = 1;
    EXPECT_EQ(search_hits_to_json({first, second}),
              R"([
  {
    "note": {
      "path": "Work/Plan.md",
      "name": "Plan",
      "category": "Work",
      "title": "Plan <b> & é",
      "tags": [
        "x"
      ],
      "updated": "2024-05-06"
    },
    "score": 12,
    "snippets": [
      "<mark>plan</mark> \"q\" …"
    ]
  },
  {
    "note": {
      "path": "Root.md",
      "name": "Root",
      "category": "Uncategorized",
      "title": "Root",
      "tags": [],
      "updated": "2024-05-06"
    },
    "score": 1,
    "snippets": []
  }
])");
    // search_hit_to_json gives a JSON value whose compact dump has the same keys in the same
    // order.
    EXPECT_EQ(search_hit_to_json(second).dump(),
              R"({"note":{"path":"Root.md","name":"Root","category":"Uncategorized","title":"Root","tags":[],)"
              R"("updated":"2024-05-06"},"score":1,"snippets":[]})");
}
