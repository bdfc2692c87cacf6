/*
 * Builds library views for tests from chained calls. Collections and items are appended to one
 * held view, and the calls for creators, year, type and extensions change the item at its back, so
 * an item must come before them. Build copies that view and derives totals, assignments and counts
 * per collection from the items. The free functions use the builder for a mixed researcher's
 * library, one in many scripts and a generated one of a chosen size.
 */
#include "library_views.h"

#include <map>

#include "base/format.h"

namespace qb::workbench::testing {

using appsvc::ItemBrief;

ViewBuilder& ViewBuilder::Collection(std::string key, std::string name, std::string parent) {
  // The trailing 0 is the item count, which Build fills in on its copy.
  view_.Collections.push_back({std::move(key), std::move(name), std::move(parent), 0});
  return *this;
}

ViewBuilder& ViewBuilder::Item(std::string key, std::string title, std::vector<std::string> collections) {
  ItemBrief item;
  item.Key = std::move(key);
  item.Title = std::move(title);
  item.Collections = std::move(collections);
  item.TypeCode = 1;
  item.AttachmentExts = {"pdf"};
  item.Syncable = true;
  view_.Items.push_back(std::move(item));
  return *this;
}

ViewBuilder& ViewBuilder::Unsyncable(std::string key, std::string title, std::vector<std::string> collections, std::string reason,
                                     std::string ext) {
  // Item fills the shared fields with its syncable defaults; the lines after it overwrite those
  // that differ.
  Item(std::move(key), std::move(title), std::move(collections));
  ItemBrief& item = view_.Items.back();
  item.Syncable = false;
  // An empty `ext` leaves the item without attachments, while "xlsx" gives a list of one. This has
  // to come before `ext` is moved from below.
  item.AttachmentExts = ext.empty() ? std::vector<std::string>{} : std::vector<std::string>{ext};
  item.UnsyncReason = std::move(reason);
  item.UnsyncExt = std::move(ext);
  return *this;
}

ViewBuilder& ViewBuilder::Creators(std::string creators) {
  // back() needs a non-empty list, so Item or Unsyncable has to be called first; the same holds
  // for Year, Type and Exts.
  view_.Items.back().Creators = std::move(creators);
  return *this;
}

ViewBuilder& ViewBuilder::Year(std::string year) {
  view_.Items.back().Year = std::move(year);
  return *this;
}

ViewBuilder& ViewBuilder::Type(int64_t code, bool fallback) {
  view_.Items.back().TypeCode = code;
  view_.Items.back().TypeFallback = fallback;
  return *this;
}

ViewBuilder& ViewBuilder::Exts(std::vector<std::string> exts) {
  view_.Items.back().AttachmentExts = std::move(exts);
  return *this;
}

std::shared_ptr<const appsvc::LibraryView> ViewBuilder::Build(std::string channel) const {
  // Working on a copy leaves the builder unchanged, so it can be extended or built again for
  // another channel.
  auto view = std::make_shared<appsvc::LibraryView>(view_);
  view->Channel = std::move(channel);
  // The instance follows the channel: "snapshot" gets the snapshot name, and other values, the
  // default "api" among them, get "api-local".
  view->Instance = view->Channel == "snapshot" ? "snapshot-0a1b2c3d" : "api-local";
  view->TotalItems = static_cast<int64_t>(view->Items.size());
  std::map<std::string, int64_t> counts;
  for (const ItemBrief& item : view->Items) {
    view->Assignments[item.Key] = item.Collections;
    // An item counts once for each collection it lists, so the counts can add up to more than
    // TotalItems. Nothing is passed up to parents: in ResearcherLibrary CH2 gets 2 (I02 and I13),
    // without the 2 items of its child KG.
    for (const std::string& key : item.Collections) ++counts[key];
  }
  // A collection no item names gets 0, because operator[] creates the missing entry.
  for (auto& c : view->Collections) c.Items = counts[c.Key];
  return view;
}

std::shared_ptr<const appsvc::LibraryView> ResearcherLibrary() {
  ViewBuilder b;
  b.Collection("THESIS", "博士论文")
      .Collection("CH2", "第二章 文献综述", "THESIS")
      .Collection("CH3", "第三章 研究方法", "THESIS")
      .Collection("KG", "知识图谱与推荐系统", "CH2")
      .Collection("EVAL", "Evaluation metrics", "CH3")
      .Collection("READ", "待读清单")
      .Collection("GROUP", "课题组共享 · 2024 年度组会报告与讨论材料汇编")
      .Collection("EN", "English papers");
  b.Item("I01", "基于知识图谱的文献推荐方法研究", {"KG"}).Creators("王小明、李华").Year("2019").Type(1);
  b.Item("I02", "面向科研人员的个性化学术资源推荐综述", {"CH2"}).Creators("张伟 等").Year("2021").Type(1);
  b.Item("I03", "Attention Is All You Need", {"EN", "CH3"}).Creators("Vaswani 等").Year("2017").Type(2);
  b.Item("I04", "图神经网络在引文网络中的应用", {"KG"}).Creators("陈静").Year("2022").Type(1).Exts({"pdf", "docx"});
  b.Item("I05", "学术论文写作规范（第三版）", {"THESIS"}).Creators("刘洋").Year("2018").Type(4).Exts({"epub"});
  b.Item("I06", "Evaluating recommender systems: a survey of offline metrics", {"EVAL"}).Creators("Smith、Doe").Year("2020").Type(1);
  b.Item("I07", "情报学研究方法论", {"CH3"}).Creators("赵敏").Year("2016").Type(3).Exts({"docx"});
  b.Item("I08", "Über die Grundlagen der Informationswissenschaft", {"READ"}).Creators("Müller").Year("1998").Type(4);
  b.Unsyncable("I09", "课题组会议纪要（仅有笔记）", {"GROUP"});
  b.Unsyncable("I10", "实验数据汇总表", {"CH3"}, "attachment-type", "xlsx").Creators("课题组").Year("2023");
  // Filed nowhere and without attachments, yet still marked syncable: Exts changes the list and
  // leaves the flag alone.
  b.Item("I11", "开放科学指南", {}).Type(0).Exts({});
  b.Unsyncable("I12", "网页收藏（链接已失效）", {}, "web-url-missing").Type(0);
  // The item here with the type fallback set, joined to a long title and two collections.
  b.Item("I13", "大规模预训练语言模型在中文信息检索中的应用与挑战：一项系统性文献综述", {"CH2", "READ"})
      .Creators("周杰、吴磊、郑爽 等")
      .Year("2023")
      .Type(1, true);
  b.Item("I14", "文献计量学导论", {"READ"}).Creators("孙立").Year("2015").Type(4).Exts({"pdf"});
  b.Item("I15", "Deep learning for literature triage", {"EN"}).Creators("Smith、Doe").Year("2021").Type(1);
  return b.Build();
}

std::shared_ptr<const appsvc::LibraryView> LibraryInEveryScript() {
  ViewBuilder b;
  b.Collection("EMOJI", "📚 阅读清单 🚀")
      .Collection("EXTB", "𠮷野家と𪚥", "EMOJI")
      .Collection("GREEK", "Ελληνικά: ἀρχή, ᾠδή")
      .Collection("HEBREW", "עברית ומחקר")
      .Collection("ARABIC", "العربية والبحث");
  b.Item("I1", "Bücher 📖 über Katalogisierung 🔬 und Erschließung in Bibliotheken des 21. Jahrhunderts", {"EMOJI"})
      .Creators("Jürgen Groß 🧑‍🏫")
      .Year("2021")
      .Type(1);
  b.Item("I2", "𠀀𠀁 古籍异体字 𤭢 研究", {"EXTB"}).Creators("𠮷田 太郎").Year("2019").Type(4);
  b.Item("I3", "Ἡ ἀρχαία ἑλληνικὴ γλῶσσα καὶ ἡ ψηφιακὴ φιλολογία στὸν εἰκοστὸ πρῶτο αἰῶνα", {"GREEK"})
      .Creators("Παπαδόπουλος, Ά.")
      .Year("2020")
      .Type(1);
  b.Item("I4", "מבוא לבלשנות חישובית ולאחזור מידע בספריות דיגיטליות", {"HEBREW"}).Creators("כהן, ד.").Year("2018").Type(4);
  b.Item("I5", "مقدمة في علم المعلومات والمكتبات الرقمية والأرشفة الإلكترونية", {"ARABIC"})
      .Creators("أحمد علي")
      .Year("2022")
      .Type(1);
  // The escapes put a combining mark after a plain letter, so one visible letter is two code
  // points.
  b.Item("I6", "Café Müller: e\u0301tude, n\u0303, Ångström", {"GREEK"}).Creators("Ångström, A.").Year("1868").Type(2);
  b.Item("I7", "Line one\tand\nline two", {"EMOJI"}).Creators("Tab\tand newline").Year("2024").Type(1);
  return b.Build();
}

std::shared_ptr<const appsvc::LibraryView> LargeLibrary(int items, int collections) {
  ViewBuilder b;
  for (int c = 0; c < collections; ++c) {
    // Five top-level trees; every block of five hangs under the block before it, and every
    // fourth block under the roots again.
    std::string parent;
    // c / 5 is the block. c = 7 is in block 1 and hangs under C0002; c = 22 is in block 4, a
    // multiple of four, and goes back to root C0002. The deepest chains have five levels, such as
    // C0039, C0034, C0029, C0024, C0004. A parent's number is below its child's, so parents are
    // added first.
    if (c >= 5) parent = Sprintf("C%04d", (c / 5) % 4 != 0 ? c - 5 : c % 5);
    b.Collection(Sprintf("C%04d", c), Sprintf("集合 %d · Collection %d", c, c), parent);
  }
  for (int i = 0; i < items; ++i) {
    std::vector<std::string> cols;
    // The second test also keeps the modulo below from dividing by zero when there are no
    // collections.
    if (i % 15 != 0 && collections > 0) {
      cols.push_back(Sprintf("C%04d", i % collections));
      // Every seventh item that is filed gets a second entry: with 5 collections, item 14 goes
      // into C0004 and C0002.
      if (i % 7 == 0) cols.push_back(Sprintf("C%04d", (i / 7) % collections));
    }
    std::string title = Sprintf("条目 %05d · Attention is all you need, revisited (%d)", i, i % 97);
    if (i % 20 == 0) {
      b.Unsyncable(Sprintf("K%06d", i), title, cols);
    } else {
      b.Item(Sprintf("K%06d", i), title, cols);
    }
    // Both branches append to the back, so this reaches the item just added. Years run from 1990
    // to 2024.
    b.Creators(Sprintf("作者%d、Author %d", i % 50, i % 31)).Year(Sprintf("%d", 1990 + i % 35));
  }
  return b.Build();
}

}  // namespace qb::workbench::testing
