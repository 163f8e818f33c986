// similar_start as the page calls it: the folder check, the job's events
// and their wire form, the cut at 3000 pictures, the threshold, cancels.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "lib/jobs.h"
#include "support/image_files.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::call;
using testing::RecordingHost;
using testing::TempDir;
namespace fs = std::filesystem;

json args(const std::string& dir, uint32_t threshold = 10, bool skip_hidden = false) {
  return {{"dir", dir}, {"threshold", threshold}, {"skipHidden", skip_hidden}};
}

testing::JobRun scan(const json& a, std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>()) {
  return testing::run_started_job("similar_start", a, std::move(host));
}

// A 9 x 8 picture with the given hash, padded to the finder's minimum.
std::string picture(uint64_t hash) {
  return testing::padded(testing::png_bytes(testing::picture_with_hash(hash)), 10240);
}

// Bytes of the right size that decode as nothing.
std::string not_a_picture() { return std::string(10240, '\0'); }

TEST(SimilarStart, RefusesWhatIsNotAFolderWithTheTextAsSent) {
  TempDir t;
  const std::string file = t.write("file.png", picture(0));
  fs::create_symlink(file, t.str() + "/link-to-file");
  const std::string cases[] = {file, t.str() + "/missing", "", t.str() + "/link-to-file",
                               t.str() + std::string("/a\0b", 4)};
  for (const std::string& dir : cases) {
    auto host = std::make_shared<RecordingHost>();
    const size_t jobs_before = running_job_count();
    const testing::Reply reply = call("similar_start", args(dir), host);
    EXPECT_FALSE(reply.ok) << dir;
    EXPECT_EQ(reply.text, "不是目录: " + dir);
    EXPECT_EQ(running_job_count(), jobs_before);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(host->events().empty());
  }
}

TEST(SimilarStart, NothingToHashAnswersAnEmptyReportWithoutProgress) {
  TempDir t;
  t.write("notes.txt", std::string(20000, 'n'));
  t.write("small.png", picture(0).substr(0, 10239));
  const testing::JobRun s = scan(args(t.str()));
  EXPECT_EQ(s.final_event.text, R"({"cancelled":false,"jobId":")" + s.id +
                                    R"(","report":{"failed":0,"groups":[],"scanned":0,"truncated":false}})");
  EXPECT_EQ(s.host->events().size(), 1u);
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(SimilarStart, DoneEventCarriesTheReportInWireForm) {
  TempDir t;
  t.write("a.png", picture(0x1111));
  // A name that is not UTF-8 reaches the page with U+FFFD in its place.
  t.write("b\xff.png", picture(0x1111));
  t.write("far.png", picture(0xFFFF0000FFFF0000));
  t.write("damaged.jpg", not_a_picture());
  for (const char* p : {"a.png", "b\xff.png"}) {
    fs::last_write_time(
        t.path() / p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1700000000}}));
  }
  const std::string root = t.str();
  const testing::JobRun s = scan(args(root));
  EXPECT_EQ(s.final_event.name, "similar-done");
  const std::string image = R"({"distance":0,"modified":1700000000,"name":"NAME","path":"ROOT/NAME","size":10240})";
  const auto of = [&](const std::string& name) {
    std::string out = image;
    out.replace(out.find("ROOT"), 4, root);
    out.replace(out.find("NAME"), 4, name);
    out.replace(out.find("NAME"), 4, name);
    return out;
  };
  EXPECT_EQ(s.final_event.text, R"({"cancelled":false,"jobId":")" + s.id +
                                    R"(","report":{"failed":1,"groups":[{"images":[)" + of("a.png") + "," +
                                    of("b\xef\xbf\xbd.png") + R"(]}],"scanned":3,"truncated":false}})");
}

TEST(SimilarStart, ProgressOpensThenComesEverySixteenPictures) {
  for (int count : {15, 16}) {
    TempDir t;
    for (int i = 0; i < count; ++i) t.write(testing::numbered(i), not_a_picture());
    const testing::JobRun s = scan(args(t.str()));
    const std::vector<testing::Event> progress = s.events("similar-progress");
    ASSERT_EQ(progress.size(), count == 15 ? 1u : 2u) << count;
    EXPECT_EQ(progress[0].text, R"({"current":"","done":0,"jobId":")" + s.id + R"(","phase":"decode","total":)" +
                                    std::to_string(count) + "}");
    if (count == 16) {
      EXPECT_EQ(progress[1].payload.at("done"), 16);
      EXPECT_EQ(progress[1].payload.at("total"), 16);
      EXPECT_TRUE(progress[1].payload.at("current").get<std::string>().starts_with("p"));
    }
    EXPECT_EQ(s.final_event.payload.at("report").at("failed"), count);
  }
}

TEST(SimilarStart, TheWalkStopsAtTheThreeThousandAndFirstPicture) {
  for (int count : {3000, 3001}) {
    TempDir t;
    for (int i = 0; i < count; ++i) {
      // Sparse files: the size is what counts, and they cost no disk.
      const std::string path = t.write(std::string(1, char('a' + i % 7)) + "/" + testing::numbered(i), "");
      fs::resize_file(path, 10240);
    }
    const testing::JobRun s = scan(args(t.str()));
    const json report = s.final_event.payload.at("report");
    EXPECT_EQ(report.at("failed"), 3000) << count;
    EXPECT_EQ(report.at("scanned"), 0) << count;
    EXPECT_EQ(report.at("truncated"), count == 3001) << count;
    EXPECT_EQ(s.events("similar-progress").front().payload.at("total"), 3000);
  }
}

TEST(SimilarStart, ThresholdIsCappedAt64AndChainsJoin) {
  using Pictures = std::map<std::string, uint64_t>;
  using Groups = std::set<std::set<std::string>>;
  const Pictures opposite = {{"a.png", 0x0}, {"b.png", 0x0}, {"c.png", ~uint64_t{0}}};
  // a - b and b - c within 8 bits, a - c 16 apart.
  const Pictures chain = {{"a.png", 0x0}, {"b.png", 0xFF}, {"c.png", 0xFFFF}};
  const struct {
    const Pictures& pictures;
    uint32_t threshold;
    Groups groups;
  } cases[] = {
      {opposite, 0, {{"a.png", "b.png"}}},
      {opposite, 63, {{"a.png", "b.png"}}},
      {opposite, 64, {{"a.png", "b.png", "c.png"}}},
      {opposite, 100, {{"a.png", "b.png", "c.png"}}},
      {chain, 7, {}},
      {chain, 8, {{"a.png", "b.png", "c.png"}}},
  };
  for (const auto& c : cases) {
    TempDir t;
    for (const auto& [name, hash] : c.pictures) t.write(name, picture(hash));
    const testing::JobRun s = scan(args(t.str(), c.threshold));
    Groups groups;
    for (const json& g : s.final_event.payload.at("report").at("groups")) {
      std::set<std::string> names;
      for (const json& i : g.at("images")) names.insert(i.at("name").get<std::string>());
      groups.insert(names);
      // Distances are to the picture the walk met first, whatever the
      // threshold.
      const std::string reference = testing::first_met(t.str(), names);
      for (const json& i : g.at("images")) {
        const uint64_t h = c.pictures.at(i.at("name").get<std::string>());
        EXPECT_EQ(i.at("distance"), __builtin_popcountll(h ^ c.pictures.at(reference)));
      }
    }
    EXPECT_EQ(groups, c.groups) << c.threshold;
  }
}

TEST(SimilarStart, SkipHiddenReachesTheWalk) {
  TempDir t;
  t.write("a.png", picture(0x5));
  t.write(".thumbs/a.png", picture(0x5));
  for (bool skip : {false, true}) {
    const testing::JobRun s = scan(args(t.str(), 10, skip));
    EXPECT_EQ(s.final_event.payload.at("report").at("groups").size(), skip ? 0u : 1u);
  }
}

TEST(SimilarStart, CancelWhileHashingEndsDoneWithANullReport) {
  TempDir t;
  for (int i = 0; i < 64; ++i) t.write(testing::numbered(i), picture(uint64_t(i)));
  const testing::JobRun s = scan(args(t.str()), std::make_shared<testing::CancellingHost>("decode", "similar_cancel"));
  EXPECT_EQ(s.final_event.name, "similar-done");
  EXPECT_EQ(s.final_event.text, R"({"cancelled":true,"jobId":")" + s.id + R"(","report":null})");
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

}  // namespace
}  // namespace ordalis
