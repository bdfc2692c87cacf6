// Every reason a user reads about a run is a sentence in the user's language: the reasons the
// engine records for units and tasks, the run log the service keeps, stored by this version or
// an earlier one, in either language; never a package's prefix, a server's raw answer or words
// of the other language. The technical chain stays in the store and the log.
#include <gtest/gtest.h>

#include <regex>

#include "appsvc/run_texts.h"
#include "appsvc/text_sentences.h"
#include "base/files.h"
#include "run_fixture.h"
#include "syncengine/add_trace.h"

namespace qb::appsvc::testing {
namespace {

using fakecloud::Fault;
using fakecloud::HoldPoint;
using i18n::T;
using i18n::Tf;

// Words the fake service puts into its answers, which a sentence may quote as the service said
// them.
const std::vector<std::string> kServiceWords = {"服务器内部错误", "文献已存在", "标签不存在", "literature refused"};

// What keeps `text` from reading as a sentence for people in `lang`; empty when nothing does.
std::vector<std::string> Problems(std::string text, std::string_view lang) {
  // Quotes of the service's own words go first, or they would count as words of the wrong
  // language: "服务器内部错误" inside an English sentence is legitimate, and so is "literature refused",
  // which would otherwise match the pair-of-words pattern below in a Chinese one.
  for (const std::string& words : kServiceWords) text = ReplaceAll(text, words, "");
  std::vector<std::string> out;
  // A prefix counts anywhere in the text, not just at its start, because chains nest: in "文献入库失败:
  // folioscribe: ..." the leak comes after a proper heading.
  for (std::string_view prefix : {"syncengine:", "folioscribe:", "oss:", "storage:", "auth:", "zotero:", "datasource:",
                                  "data source:", "sqlite:", "captcha:", "config:", "securestore:"}) {
    if (text.contains(prefix)) out.push_back("a package's prefix " + std::string(prefix));
  }
  if (text.contains("{\"") || text.contains("\":") || text.contains("<html")) out.push_back("a raw answer");
  if (text.contains("[pending-add")) out.push_back("the add's trace");
  if (std::regex_search(text, std::regex("(Get|Post|Put) \"http"))) out.push_back("a transport's text");
  if (lang == i18n::kEnUS) {
    // CJK ideographs and punctuation, full-width forms: lead bytes E3..E9, and EF BC / EF BD.
    for (size_t i = 0; i < text.size(); ++i) {
      // Where plain char is signed, bytes from 0x80 up are negative and would never reach 0xE3;
      // the cast makes the comparisons below work on byte values.
      const auto c = static_cast<unsigned char>(text[i]);
      // Masking with 0xFE drops the lowest bit, so one comparison takes both BC and BD. The
      // full-width colon "：" is EF BC 9A and is caught here, while a curly quote, which starts
      // with E2, is allowed in English. UTF-8 continuation bytes lie in 80..BF, so walking byte by
      // byte cannot mistake one for a lead byte.
      const bool cjk = (c >= 0xE3 && c <= 0xE9) ||
                       (c == 0xEF && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xFE) == 0xBC);
      if (cjk) {
        out.push_back("Chinese text in English");
        // One finding per text is enough; without the break a Chinese sentence would be reported
        // once per character.
        break;
      }
    }
  } else if (std::regex_search(text, std::regex("[a-z]{2,} +[a-z]{2,}"))) {
    // Two lower-case runs of at least two letters with only spaces between them count as English
    // prose. A lone name or abbreviation passes, as in "HTTP 502" or "Zotero 的存储目录", so product
    // names and codes may stand in a Chinese sentence.
    out.push_back("English words in Chinese");
  }
  return out;
}

// A macro rather than a function, so that a failure is reported at the caller's line. The
// comparison with an empty vector makes gtest print every problem found. `text` is evaluated a
// second time when the check fails, so pass an expression without side effects.
#define EXPECT_FOR_PEOPLE(text, lang) \
  EXPECT_EQ(Problems(text, lang), std::vector<std::string>{}) << (lang) << ": " << (text)

// ---- stored texts, as this version and earlier ones wrote them

TEST(ReasonSentencesTest, StoredTextsOfEveryVersionAndLanguage) {
  // The trace an add leaves at the end of its error text. It is appended to two of the stored
  // texts below, whose wanted sentences show no sign of it.
  const std::string trace = " [pending-add folder=12 file=V1StGXR8_Z5jdHi6B-myT.pdf known=340 fresh=1 md5=]";
  // The outer chain of the old texts says code=0 and only this body carries the 500, so the wanted
  // "service unavailable" sentence can be reached only by reading the envelope.
  const std::string envelope_500 = R"({"code":500,"msg":"服务器内部错误","data":null})";
  auto unavailable = [] { return T("服务暂时不可用，请稍后重试。"); };
  auto import = [](const std::string& cause) { return Tf("文献入库失败: %w", cause); };
  struct Case {
    const char* name;
    std::string stored;
    // A function and not a string, because T and Tf answer in the language current at the call.
    // The table is built once, before the loop switches languages, so ready strings would stay in
    // the language of that moment.
    std::function<std::string()> want;  // in the current language
    // ReasonText's, where a unit's reason says it otherwise; null: the same.
    std::function<std::string()> as_reason = nullptr;
  };
  const std::vector<Case> cases = {
      {"an HTTP error in the envelope, as earlier versions stored it",
       "文献入库失败: syncengine: literature add outcome unknown: folioscribe: business error code=0: " + envelope_500 +
           trace,
       [&] { return import(unavailable()); }},
      {"the same heading stored in English",
       "Failed to import literature: syncengine: literature add outcome unknown: folioscribe: business error code=0: " +
           envelope_500,
       [&] { return import(unavailable()); }},
      {"an HTTP error in the envelope", "folioscribe: business error code=500 (HTTP 500): 服务器内部错误", unavailable},
      {"an empty message, as earlier versions stored it", "folioscribe: business error code=40001: ",
       [] { return Tf("服务端拒绝了本次请求（错误码 %d）。", 40001); }},
      {"an empty message", "文献入库失败: folioscribe: business error code=40001 (HTTP 400)",
       [&] { return import(Tf("服务端拒绝了本次请求（错误码 %d）。", 40001)); }},
      {"a refusal in the service's words", "标签同步失败: sync tag \"a\" failed: folioscribe: business error code=500: 标签不存在",
       [] { return Tf("标签同步失败: %v", Tf("服务端拒绝了本次请求：%s", "标签不存在")); }},
      {"an error page of earlier versions", "folioscribe: business error code=0: <html>Bad Gateway</html>",
       [] { return T("服务端的应答无法识别，请稍后重试；若持续出现，请联系管理员。"); }},
      {"an error page", "folioscribe: business error code=0 (HTTP 404): <html>Not Found</html>",
       [] { return Tf("服务端返回了错误（HTTP %d），请稍后重试；若持续出现，请联系管理员。", 404); }},
      {"an empty gateway error of earlier versions", "folioscribe: business error code=0: HTTP 502 with an empty body",
       unavailable},
      {"an add whose outcome is unknown", "syncengine: literature add outcome unknown" + trace,
       [] { return T("未能确认云端是否已收到该文献；下次同步会先在云端核对，不会重复入库。"); }},
      {"paused", "paused by user", [] { return T("已暂停，可从断点继续"); }},
      {"cancelled", "context canceled", [] { return T("操作已取消。"); }, [] { return T("任务被取消"); }},
      {"interrupted", "application exited before the task finished",
       [] { return T("程序在任务完成前退出，任务已中断；可继续未完成的条目。"); }},
      {"a task's summary in Chinese", "2 条同步失败：文献入库失败: auth: no local session",
       [&] { return Tf("%d 条同步失败：%s", 2, import(T("登录状态已失效，请重新登录。"))); }},
      {"a retry's summary in English, as earlier versions wrote one", "1 items still failed on retry: Failed to sync "
       "metadata: auth: network request failed (https://gw/x): Post \"https://gw/x\": timeout: Operation timed out",
       [] { return Tf("one.retryFailed", 1, Tf("元数据同步失败: %v", T("请求超时，请检查网络后重试。"))); }},
      {"a summary of one in English",
       "1 item failed to sync: Failed to import literature: folioscribe: business error code=503 (HTTP 503): busy",
       [&] { return Tf("one.syncFailed", 1, import(unavailable())); }},
      {"the service found gone",
       "syncengine: service unreachable, run stopped after 5 units in a row failed: 文献入库失败: auth: network request "
       "failed (http://gw/x): Post \"http://gw/x\": Couldn't connect to server",
       [] { return Tf("连续 %d 个条目因网络或服务故障失败，本轮同步已停止；未处理的条目会在下次同步时继续。", 5); }},
      {"a refused pre-check", "syncengine: upload precheck rejected (failCode=STORAGE_QUOTA_INSUFFICIENT)",
       [] { return PrecheckMessage("STORAGE_QUOTA_INSUFFICIENT"); }},
      {"object storage refusing", "syncengine: OSS direct upload failed: oss: direct upload returned 403: <Error/>",
       [] { return Tf("对象存储拒绝了附件上传（HTTP %d），请稍后重试。", 403); }},
      {"a certificate refused",
       "syncengine: dedupe check failed: Get \"https://gw/x\": SSL certificate problem: self-signed certificate",
       [] { return T("服务证书不受信任，连接已中止（未重试）。请检查系统时间、代理或证书配置。"); }},
      {"an attachment that cannot be opened",
       "syncengine: open attachment failed: zotero: open attachment: open /z/storage/K/a.pdf: No such file or directory",
       [] { return T("无法打开附件文件，请确认文件仍在 Zotero 的存储目录中且可以读取。"); }},
      {"a file over the limit", "syncengine: attachment big.pdf exceeds 1MB limit", [] { return T("附件超过大小上限"); }},
      {"the local database", "记录同步映射失败: storage: write mapping failed: database is locked",
       [] { return Tf("记录同步映射失败: %w", T("本地数据库读写失败，请确认磁盘空间充足、数据目录可写。")); }},
      {"a whole text of the engine in English", "Failed to update attachment: the attachment is empty",
       [] { return T("附件更新失败: 附件内容为空"); }},
      {"a chain no rule knows", "syncengine: generate OSS name failed: entropy exhausted",
       [] { return T("操作失败，详细信息已写入日志目录下的日志。"); }},
  };
  // Each stored text is read in both languages, whichever it was written in, so a Chinese heading
  // has to come out in English and an English one in Chinese.
  for (std::string_view lang : {i18n::kZhCN, i18n::kEnUS}) {
    i18n::SetLanguage(lang);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lang) + ": " + c.name);
      const std::string want = c.want();
      // The two readings differ for "context canceled": as a unit's reason it is "任务被取消", as a
      // task's message "操作已取消。". The other cases leave as_reason null and expect the same sentence
      // from both functions.
      EXPECT_EQ(ReasonText(c.stored), c.as_reason ? c.as_reason() : want);
      EXPECT_EQ(TaskMessageText(c.stored), want) << "a task's message reads the same";
      // Converting must be repeatable: a finished sentence that goes through FriendlyError again
      // has to come back unchanged, and not be taken for an unknown chain and replaced by the
      // general "操作失败" text.
      EXPECT_EQ(FriendlyError(Error(want)), want) << "the history page passes a sentence on";
      // Both sides of the comparisons above come from the same translations, so a sentence that
      // stayed Chinese under English could satisfy them. Checking the wanted sentence itself
      // catches that.
      EXPECT_FOR_PEOPLE(want, lang);
    }
  }
  // The language is shared by the whole process and the loop ends in English; later tests expect
  // Chinese.
  i18n::SetLanguage(i18n::kZhCN);
}

// Only the technical part of a log line is replaced. "失败：P1（chain）" keeps its heading, the title
// P1 and the brackets, "第 1/3 次重试：" keeps its counter, a line that is nothing but a chain is
// replaced whole, and plain lines such as "同步完成" pass through unchanged.
TEST(ReasonSentencesTest, StoredRunLogLinesOfEarlierVersions) {
  const std::string chain = "文献入库失败: folioscribe: business error code=0: {\"code\":500,\"msg\":\"x\"}";
  struct Case {
    std::string stored, want;
  };
  const Case cases[] = {
      {"失败：P1（" + chain + "）", Tf("失败：%s（%s）", "P1", Tf("文献入库失败: %w", T("服务暂时不可用，请稍后重试。")))},
      {"第 1/3 次重试：auth: network request failed (http://gw/x): Post \"http://gw/x\": timeout: slow",
       "第 1/3 次重试：" + T("请求超时，请检查网络后重试。")},
      {"syncengine: fetch directory failed: folioscribe: business error code=0: HTTP 503 with an empty body",
       T("服务暂时不可用，请稍后重试。")},
      {"阶段：配额预检", "阶段：配额预检"},
      {"同步完成", "同步完成"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogLineText(c.stored), c.want) << c.stored;
}

// ---- every reason the engine records, through the real service, engine and fake cloud

class EngineReasonsTest : public RunFixture {
 protected:
  // What the window shows of the finished run (live) and of its stored task, in `lang` and in
  // the other language; the run log in the language it was written in.
  void ExpectSentences(std::string_view lang) {
    // One snapshot serves the three checks that follow, so rows, log and error belong to the same
    // state. They are read before the language is switched, since the live texts are expected in
    // the language of the run.
    const State st = St();
    for (const ItemView& item : st.Run.Items) EXPECT_FOR_PEOPLE(item.Reason, lang);
    for (const LogLine& line : st.Run.Logs) EXPECT_FOR_PEOPLE(line.Text, lang);
    EXPECT_FOR_PEOPLE(st.Run.Error, lang);
    auto tasks = rig_->store().ListTasks(50, kPersonalSpace);
    ASSERT_TRUE(tasks.has_value()) << tasks.error().Text();
    // The details are fetched again after each switch, because the stored chain becomes a sentence
    // only when TaskDetail reads it, in the language current then.
    for (std::string_view shown : {i18n::kZhCN, i18n::kEnUS}) {
      i18n::SetLanguage(shown);
      for (const storage::Task& task : *tasks) {
        // Raw messages are gathered for the check at the end of the test. Each is added once per
        // language, which does not matter to a search for a single match.
        if (!task.ErrorMessage.empty()) messages_.push_back(task.ErrorMessage);
        auto detail = svc().TaskDetail(task.ID);
        ASSERT_TRUE(detail.has_value()) << detail.error().Text();
        // What the history page shows of the task's message.
        EXPECT_FOR_PEOPLE(FriendlyError(Error(detail->Task.Message)), shown) << task.ErrorMessage;
        for (const TaskItemView& item : detail->Items) EXPECT_FOR_PEOPLE(item.Reason, shown);
        // Log lines keep the language they were written in, so they are checked only in the pass
        // for the language of the run.
        if (shown == lang) {
          for (const LogLine& line : detail->Logs) EXPECT_FOR_PEOPLE(line.Text, shown);
        }
        // The rows are read from the store as well, since the detail view offers only the finished
        // sentences and the test also needs the chains behind them.
        auto items = rig_->store().TaskItems(task.ID);
        ASSERT_TRUE(items.has_value());
        for (const storage::TaskItem& item : *items) {
          if (!item.Message.empty()) messages_.push_back(item.Message);
        }
      }
    }
    i18n::SetLanguage(lang);
  }

  // The first failed row's reason of the finished run.
  std::string FirstFailure() {
    for (const ItemView& item : St().Run.Items) {
      if (item.Status == "failed") return item.Reason;
    }
    // A marker that equals no wanted sentence. The test compares with this exact text to decide
    // whether to fall back to the run's error, so the two must change together.
    return "(no failed row)";
  }

  // A failed ASSERT leaves only this helper. The scenario that called it goes on to its sync, and
  // the HasFatalFailure check after the scenario then ends the test.
  void AddFault(std::string_view route, fakecloud::Fault fault) {
    auto added = rig_->cloud().AddFault(route, std::move(fault));
    ASSERT_TRUE(added.has_value()) << added.error().Text();
  }

  // Stored messages of all scenarios together; they outlive the rigs, which are replaced for each
  // scenario.
  std::vector<std::string> messages_;
};

TEST_F(EngineReasonsTest, EveryReasonTheEngineRecordsReadsAsASentenceInBothLanguages) {
  const std::string envelope_500 = R"({"code":500,"msg":"服务器内部错误","data":null})";
  struct Scenario {
    const char* name;
    std::function<void()> arrange_and_run;
    // The first failed row's reason (else the run's error, or a line of its log), in the
    // language of the run.
    std::function<std::string()> want;
  };
  auto import = [](const std::string& cause) { return Tf("文献入库失败: %w", cause); };
  // The position of a row decides its language: even indexes run in Chinese, odd ones in English.
  // Inserting a row flips the language of all rows after it. Titles such as "P01" hold neither
  // Chinese nor a pair of lower-case words, so they pass the language check in both.
  const std::vector<Scenario> scenarios = {
      {"add refused in the service's envelope under HTTP 500",
       [&] {
         AddPaper("P01");
         AddFault("LiteratureAdd", Fault::Status(500, envelope_500));
         Sync();
       },
       [&] { return import(T("服务暂时不可用，请稍后重试。")); }},
      {"add refused with a code and no message",
       [&] {
         AddPaper("P02");
         AddFault("LiteratureAdd", Fault::Status(400, R"({"code":40001,"msg":""})"));
         Sync();
       },
       [&] { return import(Tf("服务端拒绝了本次请求（错误码 %d）。", 40001)); }},
      {"add refused in an HTTP 200 answer",
       [&] {
         AddPaper("P03");
         // The code is 500 as in the first scenario, but under HTTP 200 it is a refusal that
         // quotes the service's message, while under HTTP 500 it reads as the service being
         // unavailable.
         AddFault("LiteratureAdd", Fault::Status(200, R"({"code":500,"msg":"文献已存在"})"));
         Sync();
       },
       [&] { return import(Tf("服务端拒绝了本次请求：%s", "文献已存在")); }},
      {"add answered by a gateway's error page",
       [&] {
         AddPaper("P04");
         AddFault("LiteratureAdd", Fault::Status(502, "<html>Bad Gateway</html>", "text/html"));
         Sync();
       },
       [&] { return import(T("服务暂时不可用，请稍后重试。")); }},
      {"add answered by a proxy's text",
       [&] {
         AddPaper("P05");
         // Counterpart of the gateway page above: a 502 reads as temporarily unavailable, whereas
         // a 404 that is not in the service's envelope names its status in the sentence.
         AddFault("LiteratureAdd", Fault::Status(404, "not found", "text/plain"));
         Sync();
       },
       [&] { return import(Tf("服务端返回了错误（HTTP %d），请稍后重试；若持续出现，请联系管理员。", 404)); }},
      {"add whose connection closes",
       [&] {
         AddPaper("P06");
         AddFault("LiteratureAdd", Fault::Close());
         Sync();
       },
       [&] { return import(T("网络不可达，请检查网络连接与服务地址。")); }},
      {"dedupe check unreachable",
       [&] {
         AddPaper("P07");
         // Twenty faults instead of one, so that repeated requests meet the fault too; a request
         // that got through would leave no failure to read. The same holds for the other scenarios
         // with twenty.
         AddFault("AttachmentExists", Fault::Close().Times(20));
         Sync();
       },
       [] { return T("网络不可达，请检查网络连接与服务地址。"); }},
      {"storage credentials unavailable",
       [&] {
         AddPaper("P08");
         AddFault("GetStsToken", Fault::Status(503, "").Times(20));
         Sync();
       },
       [] { return T("服务暂时不可用，请稍后重试。"); }},
      {"object storage refuses",
       [&] {
         AddPaper("P09");
         AddFault("OssPut", Fault::Status(403, "<Error><Code>AccessDenied</Code></Error>", "application/xml").Times(20));
         Sync();
       },
       [] { return Tf("对象存储拒绝了附件上传（HTTP %d），请稍后重试。", 403); }},
      {"object storage closes the connection",
       [&] {
         AddPaper("P10");
         AddFault("OssPut", Fault::Close().Times(20));
         Sync();
       },
       [] { return T("网络不可达，请检查网络连接与服务地址。"); }},
      {"tag creation refused",
       [&] {
         // The item is built by hand because it needs a tag: without one there would be no tag to
         // create and the fault on TagAdd would not be met. The attachment gives the run something
         // to upload.
         auto key = rig_->library().AddItem({.type = "journalArticle", .fields = {{"title", "P11"}}, .tags = {"T1"}});
         ASSERT_TRUE(key.has_value());
         ASSERT_TRUE(rig_->library().AddAttachment({.parent = *key, .file_name = "P11.pdf", .content = "%PDF P11"}));
         AddFault("TagAdd", Fault::Status(500, envelope_500).Times(20));
         Sync();
       },
       [] { return Tf("标签同步失败: %v", T("服务暂时不可用，请稍后重试。")); }},
      {"tag link refused",
       [&] {
         auto key = rig_->library().AddItem({.type = "journalArticle", .fields = {{"title", "P12"}}, .tags = {"T2"}});
         ASSERT_TRUE(key.has_value());
         ASSERT_TRUE(rig_->library().AddAttachment({.parent = *key, .file_name = "P12.pdf", .content = "%PDF P12"}));
         AddFault("SetLiteratureTag", Fault::Status(200, R"({"code":500,"msg":"标签不存在"})").Times(20));
         Sync();
       },
       [] { return Tf("关联标签失败: %v", Tf("服务端拒绝了本次请求：%s", "标签不存在")); }},
      {"metadata supplement unreachable",
       [&] {
         AddPaper("P13");
         AddFault("SupplementMetaData", Fault::Close().Times(20));
         Sync();
       },
       [] { return Tf("元数据同步失败: %v", T("网络不可达，请检查网络连接与服务地址。")); }},
      {"attachment file gone before its upload",
       [&] {
         auto key = rig_->library().AddItem({.type = "journalArticle", .fields = {{"title", "P14"}}});
         ASSERT_TRUE(key.has_value());
         auto att = rig_->library().AddAttachment({.parent = *key, .file_name = "P14.pdf", .content = "%PDF P14"});
         ASSERT_TRUE(att.has_value());
         // The hold opens a gap in the middle of the run: the pre-check is waiting, the file is
         // not uploaded yet, and the deletion falls in between. It has to be set before StartSync,
         // or the request could pass first.
         auto precheck = Hold("UploadPrecheck", HoldPoint::kBeforeEffect);
         RunToEnd([&] {
           auto started = svc().StartSync({});
           // If the start was refused no request will arrive, so the wait is skipped. `*att` names
           // the attachment's own directory under "storage", which is removed with its file.
           if (started && precheck->AwaitArrivals(1)) {
             EXPECT_TRUE(RemoveAll(JoinPath(rig_->zotero_dir(), "storage", *att)).has_value());
           }
           // Released on every path and before the function returns, because RunToEnd then waits
           // for the run, which cannot get past a held pre-check.
           precheck->Release();
           return started;
         });
       },
       [] { return T("无法打开附件文件，请确认文件仍在 Zotero 的存储目录中且可以读取。"); }},
      {"attachment over the limit",
       [&] {
         ASSERT_TRUE(svc().SaveSettings({{"sync.max_attachment_mb", "1"}}).has_value());
         auto key = rig_->library().AddItem({.type = "journalArticle", .fields = {{"title", "P15"}}});
         ASSERT_TRUE(key.has_value());
         // 2 << 20 is 2,097,152 bytes, with "%PDF " 2,097,157, so the file is clearly over the
         // limit of 1 MB set above.
         ASSERT_TRUE(rig_->library().AddAttachment(
             {.parent = *key, .file_name = "P15.pdf", .content = "%PDF " + std::string(2 << 20, 'x')}));
         Sync();
       },
       [] { return T("附件超过大小上限"); }},
      {"paused while the cloud holds an add",
       [&] {
         AddPaper("P16");
         auto add = Hold("LiteratureAdd", HoldPoint::kBeforeEffect);
         RunToEnd([&] {
           auto started = svc().StartSync({});
           if (started && add->AwaitArrivals(1)) svc().Pause();
           return started;
         });
         // Released only after the run has ended, unlike the pre-check above: a pause has to end
         // the run while the cloud still owes its answer, and an earlier release could let the add
         // complete.
         add->Release();
       },
       [] { return T("已暂停，可从断点继续"); }},
      {"cancelled while the cloud holds an add",
       [&] {
         AddPaper("P17");
         auto add = Hold("LiteratureAdd", HoldPoint::kBeforeEffect);
         RunToEnd([&] {
           auto started = svc().StartSync({});
           if (started && add->AwaitArrivals(1)) svc().Cancel();
           return started;
         });
         add->Release();
       },
       [] { return T("已取消，已完成的条目不会回滚"); }},
      {"pre-check refused",
       [&] {
         AddPaper("P18");
         fakecloud::QuotaSeed quota;
         quota.precheck_fail_code = "LITERATURE_QUOTA_INSUFFICIENT";
         ASSERT_TRUE(rig_->cloud().SetQuota(kPersonalSpace, quota).has_value());
         Sync();
       },
       [] { return PrecheckMessage("LITERATURE_QUOTA_INSUFFICIENT"); }},
      {"the service found gone",
       [&] {
         // Six papers, one more than the five failures in a row named by the stored "service found
         // gone" text. The wanted sentence is still the first row's own reason, not the one about
         // the run being stopped.
         for (int i = 0; i < 6; ++i) AddPaper("P19-" + std::to_string(i));
         AddFault("LiteratureAdd", Fault::Close().Times(20));
         Sync();
       },
       [&] { return import(T("网络不可达，请检查网络连接与服务地址。")); }},
      {"folder creation refused",
       [&] {
         // The paper sits in a collection so that the run has a cloud folder to create, which is
         // where the fault waits.
         AddPaper("P20", {AddCollection("C20")});
         AddFault("FolderAdd", Fault::Status(500, R"({"code":500,"msg":"服务器内部错误"})").Times(20));
         Sync();
       },
       [] { return T("服务暂时不可用，请稍后重试。"); }},
      {"a retry that fails again",
       [&] {
         AddPaper("P21");
         // Two faults, one for the add of the first run and one for the add of the retry; with a
         // single one the retry would succeed and leave no failed row.
         AddFault("LiteratureAdd", Fault::Status(200, R"({"code":500,"msg":"literature refused"})").Times(2));
         Sync();
         // Read before the retry starts, because the snapshot shows the latest run. The empty key
         // list with `true` then asks for all failed items of this task.
         const int64_t task = St().Run.TaskID;
         RunToEnd([&] { return svc().RetryFailed(task, {}, true); });
       },
       [&] { return import(Tf("服务端拒绝了本次请求：%s", "literature refused")); }},
  };
  for (size_t i = 0; i < scenarios.size(); ++i) {
    const Scenario& s = scenarios[i];
    // Every other scenario runs in English, so that headings stored in either language are read.
    const std::string_view lang = i % 2 == 0 ? i18n::kZhCN : i18n::kEnUS;
    SCOPED_TRACE(std::string(s.name) + " (run in " + std::string(lang) + ")");
    // Each scenario gets a fresh rig, so faults, holds and tasks of one cannot reach the next.
    // gtest has already called SetUp before the body and calls TearDown after it, so tearing down
    // first keeps the calls paired.
    TearDown();
    SetUp();
    // An ASSERT that fails inside SetUp returns only from SetUp, so the test has to stop itself
    // here. The flag stays set for the whole test, so a fatal failure in ExpectSentences also ends
    // the loop at this point of the next round.
    if (HasFatalFailure()) return;
    // Must follow SetUp, which puts the language back to Chinese, and precede the run, which
    // records its headings in the current language.
    i18n::SetLanguage(lang);
    s.arrange_and_run();
    if (HasFatalFailure()) return;
    const State st = St();
    const std::string got = FirstFailure() != "(no failed row)" ? FirstFailure() : st.Run.Error;
    // A log line counts as well, because some sentences are about the run and not a row: the
    // cancelled scenario wants "已取消，已完成的条目不会回滚", while a unit cut off by a cancel reads "任务被取消".
    EXPECT_TRUE(got == s.want() || HasLine(st.Run, s.want())) << "got " << got << ", want " << s.want();
    ExpectSentences(lang);
  }
  // The technical chains stay in the store for the log and the next run.
  bool chain_kept = false;
  // Guards the other side of the rule: a store that kept only finished sentences would pass all
  // the checks above, but would lose the chain. One stored message with the raw error, from any
  // scenario, is enough.
  for (const std::string& m : messages_) chain_kept = chain_kept || m.contains("folioscribe: business error code=");
  EXPECT_TRUE(chain_kept);
}

}  // namespace
}  // namespace qb::appsvc::testing
