// A JSON text cut into pieces: put back together as a reader does, it is
// the same value with its keys in the same order, and no piece is much
// longer than asked.

#include "base/json_cut.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace ordalis {
namespace {

using ordered = nlohmann::ordered_json;

// The reader's side: every entry parsed alone, each piece appended to its
// fill's array or string.
ordered put_together(const std::vector<std::string>& entries) {
  if (entries.size() == 1) return ordered::parse(entries[0]);
  const ordered head = ordered::parse(entries[0]);
  EXPECT_EQ(head["pieces"].get<size_t>(), entries.size() - 1);
  ordered root = head["skeleton"];
  std::vector<ordered*> fills;
  for (const ordered& path : head["fills"]) {
    ordered* at = &root;
    for (const ordered& key : path) at = &(*at)[key.get<std::string>()];
    fills.push_back(at);
  }
  for (size_t k = 1; k < entries.size(); ++k) {
    const ordered piece = ordered::parse(entries[k]);
    ordered& into = *fills.at(piece[0].get<size_t>());
    if (into.is_string()) {
      into = into.get<std::string>() + piece[1].get<std::string>();
    } else {
      for (const ordered& element : piece[1]) into.push_back(element);
    }
  }
  return root;
}

std::string long_text(size_t chars) {
  // Multi-byte characters, escapes and a pair of surrogates' worth of
  // character, so that cuts fall at every kind of boundary.
  const std::string unit = "中\"\\\n😀ab\u2028/\t";
  std::string out;
  while (out.size() < chars) out += unit;
  return out;
}

TEST(CutJsonText, PutTogetherIsTheSameValue) {
  ordered rows = ordered::array();
  for (int k = 0; k < 400; ++k)
    rows.push_back({{"path", "/d/\"f\"_" + std::to_string(k)}, {"size", k}, {"ok", k % 2 == 0}});
  ordered groups = ordered::array();
  for (int k = 0; k < 30; ++k) groups.push_back(ordered{{"files", ordered::array({"a", "b"})}});
  groups.push_back(ordered{{"files", ordered::array({long_text(3000)})}});
  struct Case {
    const char* name;
    ordered value;
  };
  const Case cases[] = {
      {"an event with a long list", {{"event", "x-done"}, {"payload", {{"jobId", "j1"}, {"rows", rows}, {"z", 1}}}}},
      {"an answer with a long text", {{"id", 7}, {"ok", true}, {"value", {{"text", long_text(20000)}}}}},
      {"long members in the middle and nested",
       {{"z", "first"}, {"a\"key", rows}, {"m", {{"deep", {{"text", long_text(5000)}, {"n", nullptr}}}}}, {"b", 2.5}}},
      {"a list at the root", rows},
      {"a text at the root", long_text(9000)},
      {"a list whose last element is longer than a piece", {{"groups", groups}}},
      {"empty members beside long ones", {{"e", ordered::array()}, {"s", ""}, {"o", ordered::object()}, {"r", rows}}},
  };
  for (const Case& c : cases) {
    const std::string text = c.value.dump();
    for (const size_t piece : {1, 7, 64, 333, 1024, 4096}) {
      const std::vector<std::string> entries = cut_json_text(text, piece);
      EXPECT_EQ(put_together(entries).dump(), text) << c.name << ", pieces of " << piece;
      if (piece >= 64) {
        EXPECT_GT(entries.size(), 2u) << c.name << ", pieces of " << piece;
      }
    }
  }
}

TEST(CutJsonText, PiecesKeepToTheirSize) {
  ordered rows = ordered::array();
  for (int k = 0; k < 2000; ++k) rows.push_back({{"path", "/folder/file_" + std::to_string(k)}, {"size", k}});
  const std::string text = ordered{{"payload", {{"rows", rows}, {"text", long_text(50000)}}}}.dump();
  const std::vector<std::string> entries = cut_json_text(text, 1000);
  EXPECT_EQ(put_together(entries).dump(), text);
  // A piece's own brackets and fill number, and a row or a character that
  // would not fit whole, on top of the bound.
  for (const std::string& entry : entries) EXPECT_LE(entry.size(), 1000u + 60) << entry.substr(0, 80);
  EXPECT_GT(entries.size(), text.size() / 1000);
}

TEST(CutJsonText, TextsThatStayWhole) {
  const std::string short_one = R"({"event":"a","payload":{"rows":[1,2,3]}})";
  const std::string malformed = R"({"event":"a","payload":{"rows":[1,2,3)";
  const std::string spaced = " {\"a\" : [ 1 , 2 ] } x";
  for (const std::string& text : {short_one, malformed, spaced}) {
    const std::vector<std::string> entries = cut_json_text(text, text == short_one ? text.size() : 4);
    ASSERT_EQ(entries.size(), 1u) << text;
    EXPECT_EQ(entries[0], text);
  }
}

// A list cut as it is written, in runs of whole rows, inside the frame of
// an answer: put together, the whole text, whatever the runs and pieces.
TEST(JsonListCut, PutTogetherIsTheWholeText) {
  std::vector<std::string> rows;
  for (int k = 0; k < 300; ++k) {
    rows.push_back(ordered{{"name", k % 40 == 0 ? long_text(700) : "f\"" + std::to_string(k)}, {"size", k}}.dump());
  }
  struct Frame {
    std::string before, after;
    std::vector<std::string_view> keys;
  };
  const Frame frames[] = {{R"({"id":3,"ok":true,"value":{"files":[)", "]}}", {R"("value")", R"("files")"}},
                          {"[", "]", {}}};
  for (const Frame& frame : frames) {
    for (const size_t rows_per_run : {1, 3, 40}) {
      for (const size_t count : {size_t{0}, size_t{1}, rows.size()}) {
        for (const size_t piece : {16, 333, 4096, 1000000}) {
          JsonListCut cut(piece);
          std::string text = frame.before;
          size_t longest_run = 0;
          for (size_t r = 0; r < count; r += rows_per_run) {
            std::string run;
            for (size_t k = r; k < std::min(count, r + rows_per_run); ++k) {
              if (k) run += ',';
              run += rows[k];
            }
            cut.add(run);
            text += run;
            longest_run = std::max(longest_run, run.size());
          }
          text += frame.after;
          const std::vector<std::string> entries = std::move(cut).entries(frame.before, frame.after, frame.keys);
          const std::string where =
              fmt::format("{}, {} rows by {}, pieces of {}", frame.before, count, rows_per_run, piece);
          EXPECT_EQ(put_together(entries).dump(), text) << where;
          if (text.size() <= piece || count == 0) {
            EXPECT_EQ(entries, std::vector<std::string>{text}) << where;
          } else {
            // A piece's own brackets and fill number, and a run that would
            // not fit whole, on top of the bound.
            for (size_t k = 1; k < entries.size(); ++k) EXPECT_LE(entries[k].size(), piece + longest_run + 6) << where;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ordalis
