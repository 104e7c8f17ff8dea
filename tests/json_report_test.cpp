/*
 * Checks the JSON lines the converter reports with, the code words in them and the judging of
 * pictures that questions name. The JSON tests compare whole strings, so the order of fields and
 * the escapes are part of what is fixed. The words for outcomes and for picture faults go into one
 * set, to be distinct across both, and off Windows are looked up in the manual page's source. The
 * picture tests hand PictureCheck made-up lookup results below a root that need not exist;
 * BeginWalk gives it that root before Judge is called.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tools/json_line.h"
#include "tools/json_report.h"
#include "tools/picture_check.h"

namespace {

TEST(JsonLineTest, EncodesBase64AsRfc4648) {
    const std::pair<const char*, const char*> kVectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, encoded] : kVectors) EXPECT_EQ(Base64(bytes), encoded) << bytes;
    // Bytes above 0x7F and a zero must go through as they are. The 24 bits of FF FE 00 split into
    // 63, 63, 56 and 0, which stand for "/", "/", "4" and "A". The length is given because the
    // last byte is zero.
    EXPECT_EQ(Base64(std::string("\xFF\xFE\x00", 3)), "//4A");
}

TEST(JsonLineTest, EscapesWhatAJsonStringMustAndKeepsTheRest) {
    JsonFields fields;
    fields.Text("text", "a\"b\\c\n\t\x01\x1F\x7F/é€😀")
        .Text("not UTF-8", "caf\xE9!")
        .Number("n", 4294967295ul)
        .Bool("yes", true)
        .Object("inner", JsonFields().Bool("no", false));
    EXPECT_EQ(JsonLine("kind", fields),
              "{\"type\":\"kind\",\"data\":{\"text\":\"a\\\"b\\\\c\\n\\t\\u0001\\u001f\x7F/é€😀\","
              "\"not UTF-8\":\"caf\\ufffd!\",\"n\":4294967295,\"yes\":true,"
              "\"inner\":{\"no\":false}}}\n");
    EXPECT_EQ(JsonLine("empty", JsonFields()), "{\"type\":\"empty\",\"data\":{}}\n");
}

TEST(JsonLineTest, CarriesANameThatIsNotUnicodeAsItsBytes) {
    JsonFields fields;
    fields.Name("utf8", "caf\xC3\xA9").Name("latin1", "caf\xE9").Name("empty", "");
#ifdef _WIN32
    // An unpaired surrogate has no valid UTF-8 form. D800 goes out as the bytes ED A0 80, so
    // "Ye2ggGI=" is 61 ED A0 80 62. The literal is split because "b" would count as a digit of the
    // escape.
    fields.Path("path", L"C:\\caf\u00E9")
        .Path("lone", std::wstring(L"a\xD800"
                                   L"b"));
    const char* kPaths = "\"path\":{\"text\":\"C:\\\\café\"},\"lone\":{\"bytes\":\"Ye2ggGI=\"}";
#else
    // The same name in UTF-8 gives "text", and in Latin-1 "bytes": 2F 63 61 66 E9 0A encodes to
    // "L2NhZukK", line feed included.
    fields.Path("path", "/caf\xC3\xA9").Path("bytes", "/caf\xE9\n");
    const char* kPaths = "\"path\":{\"text\":\"/café\"},\"bytes\":{\"bytes\":\"L2NhZukK\"}";
#endif
    EXPECT_EQ(fields.Json(), std::string("{\"utf8\":{\"text\":\"café\"},\"latin1\":{\"bytes\":"
                                         "\"Y2Fm6Q==\"},\"empty\":{\"text\":\"\"},") +
                                 kPaths + "}");
}

#ifndef _WIN32
// The manual page's source, for the words it must name.
std::string ManualPage() {
    // A file that cannot be opened yields an empty string, which the caller's check for the JSON
    // section then catches.
    std::ifstream in(MANUAL_PAGE_SOURCE);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
#endif

TEST(JsonReportTest, GivesEachReasonAWordOfItsOwnThatTheManualPageNames) {
#ifndef _WIN32
    const std::string kManual = ManualPage();
    ASSERT_NE(kManual.find(".SH JSON OUTPUT"), std::string::npos);
    // The word must follow a bold macro and be closed by a space or a line end, so that a longer
    // word beginning with it does not pass for it.
    auto named = [&](const std::string& word) {
        return kManual.find(".BR " + word + " ") != std::string::npos ||
               kManual.find(".B " + word + "\n") != std::string::npos ||
               kManual.find(".RB ( " + word + " ") != std::string::npos;
    };
#else
    auto named = [](const std::string&) { return true; };
#endif
    // Shared by both loops, so a fault may not reuse the word of an outcome either.
    std::set<std::string> words;
    for (const PassedOverReason& reason : kPassedOverReasons) {
        std::string word = OutcomeCode(reason.outcome);
        EXPECT_TRUE(named(word)) << word << " is not in the manual page";
        EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
                  std::string::npos)
            << word;
        // insert gives false for a word already in the set, which is how a duplicate shows.
        EXPECT_TRUE(words.insert(word).second) << word;
    }
    // The faults are listed by hand, without None: a new one is checked only once it is added
    // here.
    for (PictureFault fault :
         {PictureFault::EmptyIdentifier, PictureFault::ForbiddenCharacter,
          PictureFault::ReservedName, PictureFault::PathTooLong, PictureFault::Shared}) {
        EXPECT_TRUE(words.insert(FaultCode(fault)).second) << FaultCode(fault);
        EXPECT_TRUE(named(FaultCode(fault))) << FaultCode(fault) << " is not in the manual page";
        EXPECT_STRNE(DescribeFault(fault), DescribeFault(PictureFault::None));
    }
}

#ifdef _WIN32
const PathText kRoot = L"C:\\course";
#else
const PathText kRoot = "/course";
#endif

// `relative` starts with a slash, since nothing is put between it and the root. Only ASCII will
// do, as chars are converted one by one.
PathText Below(std::string_view relative) {
    PathText path = kRoot;
    for (char c : relative) path += c == '/' ? kPathSeparator : static_cast<PathChar>(c);
    return path;
}

NamedPicture Found(std::string name, NameFound found, std::string foundAs = "") {
    NamedPicture picture;
    picture.name = std::move(name);
    // A name with a fault of its own, such as con.jpg, is marked as not looked for.
    picture.lookedFor = FaultOfName(picture.name) == PictureFault::None;
    picture.found = found;
    picture.foundAs = PathFromUtf8(foundAs);
    return picture;
}

TEST(PictureCheckTest, JudgesEachPictureAndCountsThem) {
    PictureCheck check;
    check.BeginWalk(kRoot);
    std::vector<JudgedPicture> judged =
        check.Judge(Below("/u1/q1/question.xml"),
                    {Found("q1.jpg", NameFound::Exact), Found("q2.jpg", NameFound::Absent),
                     Found("q3.jpg", NameFound::OtherCase, "Q3.JPG"),
                     Found("con.jpg", NameFound::Absent), Found("Q1.jpg", NameFound::Exact)});
    ASSERT_EQ(judged.size(), 5u);
    EXPECT_EQ(judged[0].verdict, PictureVerdict::Present);
    EXPECT_EQ(judged[0].path, Below("/u1/q1/q1.jpg"));
    EXPECT_EQ(judged[1].verdict, PictureVerdict::Missing);
    EXPECT_EQ(judged[2].verdict, PictureVerdict::InOtherCase);
    EXPECT_EQ(judged[2].foundPath, Below("/u1/q1/Q3.JPG"));
    EXPECT_EQ(judged[3].verdict, PictureVerdict::Faulty);
    EXPECT_EQ(judged[3].fault, PictureFault::ReservedName);
    // Q1.jpg differs from q1.jpg only in case, so the two share one name where case does not
    // count. The later one gets the fault; the first stays Present.
    EXPECT_EQ(judged[4].fault, PictureFault::Shared);
    EXPECT_EQ(check.counts().named, 5u);
    EXPECT_EQ(check.counts().present, 1u);
    EXPECT_EQ(check.counts().missing, 1u);
    // The picture in other case, the reserved name and the shared one. With one present and one
    // missing they add up to the five named.
    EXPECT_EQ(check.counts().unusable, 3u);
    EXPECT_FALSE(check.AllPresentAndUsable());
}

TEST(PictureCheckTest, MeasuresAPictureByItsAbsolutePath) {
    PictureCheck check;
    check.BeginWalk(kRoot);
    // The folder below the root as long as makes its picture's path 259 or 260 long.
    const size_t kFolder = kWindowsPathLimit - 1 - kRoot.size() - 1 - 6;
    std::string folder = "/" + std::string(kFolder - 1, 'f');
    std::vector<JudgedPicture> judged =
        check.Judge(Below(folder + "/question.xml"),
                    {Found("q1.jpg", NameFound::Exact), Found("q12.jpg", NameFound::Exact)});
    EXPECT_EQ(judged[0].path.size(), kWindowsPathLimit - 1);
    EXPECT_EQ(judged[0].verdict, PictureVerdict::Present);
    EXPECT_EQ(judged[1].fault, PictureFault::PathTooLong);
    // A check that has judged nothing counts as passed.
    EXPECT_TRUE(PictureCheck().AllPresentAndUsable());
}

}  // namespace
