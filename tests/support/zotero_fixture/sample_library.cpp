/*
 * Builds a small library with fixed contents for tests: three collections, seven items that differ
 * in type, language, creators and files, and on request a run of generated articles. Data goes
 * into one Library between Begin and Commit, parents before children, because an item or
 * attachment refers to its collection or parent by the key that an earlier call returned. The
 * first failure ends the build and is returned. The summary handed back is counted by hand, so it
 * has to be changed together with the entries.
 */
#include "zotero_fixture/sample_library.h"

#include "base/format.h"

namespace qb::zotero_fixture {

namespace {

// A minimal but well-formed one-page PDF whose bytes differ per `label`.
std::string TinyPdf(std::string_view label) {
  // "%%" prints a single percent sign. The label lands on a line of its own that starts with one,
  // which PDF reads as a comment, so it changes the bytes but not the page.
  return Sprintf(
      "%%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
      "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
      "%% %s\ntrailer<</Root 1 0 R>>\n%%%%EOF\n",
      label);
}

// Evaluates the expression once, returns its error from the enclosing function, or else declares
// `var` as the key. It expands to several statements, so it can't be the unbraced body of an if or
// a loop, and each name can be used once per scope. Commas within the call's parentheses do not
// split the macro's arguments.
#define QB_TRY_KEY(var, expr)              \
  auto var##_result = (expr);              \
  if (!var##_result) return Fail(var##_result.error()); \
  const std::string var = *var##_result

}  // namespace

// On success the library has been committed and closed before the summary is returned. An error
// may come after some files or rows were written, so a caller should not use the directory then.
Result<SampleSummary> BuildSampleLibrary(const std::string& data_dir, const SampleOptions& options) {
  auto created = Library::Create(data_dir, options.schema);
  if (!created) return Fail(created.error());
  Library& lib = **created;
  SampleSummary s;
  // Every return on an error from here on skips the Commit and Close at the end.
  if (auto r = lib.Begin(); !r) return Fail(r.error());

  QB_TRY_KEY(thesis_col, lib.AddCollection({.name = "博士论文"}));
  // Nested under the first collection, whose key must therefore exist already.
  QB_TRY_KEY(methods_col, lib.AddCollection({.name = "Methods", .parent = thesis_col}));
  QB_TRY_KEY(reading_col, lib.AddCollection({.name = "Reading list"}));
  s.collections = 3;

  QB_TRY_KEY(article, lib.AddItem({.type = "journalArticle",
                                   .fields = {{"title", "Deep learning for literature triage"},
                                              {"publicationTitle", "Journal of Information Science"},
                                              {"date", MultipartDate("2021-03-00", "March 2021")},
                                              {"DOI", "10.1000/demo.1"},
                                              {"abstractNote", "A short abstract."}},
                                   .creators = {Person("Smith", "Jane"), Person("Doe", "John")},
                                   .tags = {"machine learning", "triage"},
                                   .collections = {methods_col}}));
  if (auto r = lib.AddAttachment({.parent = article, .file_name = "Smith 2021 - triage.pdf",
                                  .content = TinyPdf("triage")});
      !r)
    return Fail(r.error());

  // Covers non-ASCII text in the title, tag, creator and file name, and a creator with a single
  // name field instead of a last and first name.
  QB_TRY_KEY(chinese, lib.AddItem({.type = "journalArticle",
                                   .fields = {{"title", "基于知识图谱的文献推荐方法研究"},
                                              {"publicationTitle", "情报学报"},
                                              {"date", MultipartDate("2019-00-00", "2019")}},
                                   .creators = {OneField("王小明")},
                                   .tags = {"知识图谱"},
                                   .collections = {thesis_col}}));
  if (auto r = lib.AddAttachment({.parent = chinese, .file_name = "王小明 2019 文献推荐.pdf",
                                  .content = TinyPdf("chinese")});
      !r)
    return Fail(r.error());

  // The one item that sits in two collections and has two files, which keeps the counts of items
  // and files from matching by accident.
  QB_TRY_KEY(two_files, lib.AddItem({.type = "conferencePaper",
                                     .fields = {{"title", "Reproducible pipelines"},
                                                {"proceedingsTitle", "Proceedings of the Demo Conference"},
                                                {"date", MultipartDate("2022-06-00", "June 2022")}},
                                     .creators = {Person("Roe", "Richard")},
                                     .tags = {"reproducibility"},
                                     .collections = {methods_col, reading_col}}));
  // The file name doubles as the label, so the two PDFs differ in content as well as in name.
  for (const char* name : {"Roe 2022 - paper.pdf", "Roe 2022 - supplement.pdf"})
    if (auto r = lib.AddAttachment({.parent = two_files, .file_name = name, .content = TinyPdf(name)}); !r)
      return Fail(r.error());

  QB_TRY_KEY(book, lib.AddItem({.type = "book",
                                .fields = {{"title", "Research Data Management"},
                                           {"publisher", "Demo Press"},
                                           {"date", MultipartDate("2020-00-00", "2020")}},
                                .creators = {Person("Lee", "Ann", "editor")},
                                .collections = {reading_col}}));
  // The content merely starts like a ZIP archive and can't be unpacked. The blank after \x04 is
  // needed: without it the escape would also swallow the "de" of "demo" as hex digits.
  if (auto r = lib.AddAttachment({.parent = book, .file_name = "Research Data Management.epub",
                                  .content = "PK\x03\x04 demo epub", .content_type = "application/epub+zip"});
      !r)
    return Fail(r.error());

  QB_TRY_KEY(thesis, lib.AddItem({.type = "thesis",
                                  .fields = {{"title", "A study of citation habits"},
                                             {"university", "Demo University"},
                                             {"date", MultipartDate("2018-00-00", "2018")}},
                                  .creators = {Person("Kim", "Min")},
                                  .collections = {thesis_col}}));
  if (auto r = lib.AddAttachment(
          {.parent = thesis, .file_name = "Kim 2018 thesis.docx", .content = "PK\x03\x04 demo docx",
           .content_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document"});
      !r)
    return Fail(r.error());

  // Has no attachment, creator or collection. Its key is not needed later, but the macro still
  // passes on an error from adding it.
  QB_TRY_KEY(web, lib.AddItem({.type = "webpage",
                               .fields = {{"title", "Open science guide"},
                                          {"url", "https://example.org/open-science"},
                                          {"websiteTitle", "Example"}},
                               .tags = {"open science"}}));
  (void)web;

  // Together with its note this is an item with a child but no file. The note is in none of the
  // summary's counts.
  QB_TRY_KEY(no_file, lib.AddItem({.type = "journalArticle",
                                   .fields = {{"title", "An item without any file"}},
                                   .creators = {Person("Nobody", "Nora")}}));
  if (auto r = lib.AddNote(no_file, "<p>A note that is not synced.</p>"); !r) return Fail(r.error());

  // The six files are one each for the two articles, the book and the thesis, and two for the
  // conference paper. The web page has no file either, but is counted under web_pages and not
  // under without_file.
  s.items = 7;
  s.files = 6;
  s.web_pages = 1;
  s.without_file = 1;

  const std::string cols[] = {thesis_col, methods_col, reading_col};
  // The values depend on the index alone, so repeated builds give the same metadata. Index 53
  // becomes "Generated article 00053" by author A3 with tag-13 in the reading list, as 53 % 50 is
  // 3, 53 % 20 is 13 and 53 % 3 is 2.
  for (int i = 0; i < options.extra_items; ++i) {
    std::string title = Sprintf("Generated article %05d", i);
    auto key = lib.AddItem({.type = "journalArticle",
                            .fields = {{"title", title}, {"date", MultipartDate("2020-00-00", "2020")}},
                            .creators = {Person("Author", Sprintf("A%d", i % 50))},
                            .tags = {Sprintf("tag-%d", i % 20)},
                            .collections = {cols[i % 3]}});
    if (!key) return Fail(key.error());
    // The title contains the index, so each generated PDF has bytes of its own.
    if (auto r = lib.AddAttachment({.parent = *key, .file_name = Sprintf("article-%05d.pdf", i),
                                    .content = TinyPdf(title)});
        !r)
      return Fail(r.error());
  }
  // Each round of the loop adds one item with one file, so both counts grow by the same number.
  s.items += options.extra_items;
  s.files += options.extra_items;

  // Commit comes before Close, and a failure of either is reported instead of the summary.
  if (auto r = lib.Commit(); !r) return Fail(r.error());
  if (auto r = lib.Close(); !r) return Fail(r.error());
  return s;
}

}  // namespace qb::zotero_fixture
