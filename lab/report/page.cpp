#include "lab/report/page.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "lab/core/manifest.hpp"
#include "lab/report/assets.hpp"

namespace sga::lab::report {

namespace fs = std::filesystem;

namespace {

/// An argument as a POSIX shell reads it back: itself when plain, else single-quoted.
std::string shellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("-_./=:,+@%").find(c) != std::string_view::npos;
  });
  if (plain) {
    return word;
  }
  std::string quoted = "'";
  for (const char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

}  // namespace

std::string commandHtml(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& word : command) {
    line += line.empty() ? "" : " ";
    line += shellWord(word);
  }
  return "<code class=\"command\">" + escapeHtml(line) + "</code>\n";
}

std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string factHtml(const std::string& term, const std::string& html) {
  return "<dt>" + escapeHtml(term) + "</dt><dd>" + html + "</dd>\n";
}

std::string notesHtml(const std::string& text) {
  return text.empty() ? "" : "<pre class=\"notes\">" + escapeHtml(text) + "</pre>\n";
}

/// The id of the table of `file` on the page.
std::string tableId(const std::string& file) {
  std::string id = "table-";
  for (const char c : file) {
    id += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '-';
  }
  return id;
}

std::string tableHtml(const CsvTable& table) {
  return "<h4 class=\"file-name\">" + escapeHtml(table.name) + "</h4>\n" +
         csvTableHtml(table, tableId(table.name));
}

std::string fileLinkHtml(const fs::path& dir, const fs::path& page, const std::string& name) {
  std::error_code error;
  const fs::path from = fs::weakly_canonical(fs::absolute(page).parent_path(), error);
  const fs::path to = fs::weakly_canonical(fs::absolute(dir), error);
  const fs::path relative = to.lexically_relative(from);
  const fs::path target = relative.empty() || relative == "." ? fs::path(name) : relative / name;
  return "<a class=\"file\" href=\"" + hrefOf(target.generic_string()) + "\">" + escapeHtml(name) +
         "</a>";
}

Section omissionsSection(const std::vector<Omission>& omitted) {
  std::string html;
  for (const Omission& omission : omitted) {
    html += "<li><strong>" + escapeHtml(omission.what) + "</strong>: " + escapeHtml(omission.why) +
            "</li>\n";
  }
  return {"omitted", "Not computed",
          html.empty() ? "<p>Every analysis was made.</p>\n"
                       : "<ul class=\"omitted\">\n" + html + "</ul>\n"};
}

std::string thisBuildText() {
  const BuildInfo build = buildInfo();
  return build.tool + " " + build.version + " report (" + build.compiler + ", " + build.buildType +
         ", flags: " + build.flags + ")";
}

std::string pageHtml(const std::string& title, const std::string& lead,
                     const std::vector<Section>& sections, const std::vector<std::string>& sizes) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n";
  page += PAGE_GENERATOR;
  page += "\n<title>" + escapeHtml(title) + "</title>\n<style>\n";
  page += REPORT_STYLE;
  page += "</style>\n</head>\n<body data-size=\"0\">\n<header>\n<h1>" + escapeHtml(title) +
          "</h1>\n<p class=\"lead\">" + lead +
          "</p>\n<nav class=\"toc\" aria-label=\"Sections\"><ol>";
  for (const Section& section : sections) {
    page += "<li><a href=\"#" + section.id + "\">" + escapeHtml(section.title) + "</a></li>";
  }
  page += "</ol></nav>\n";
  if (!sizes.empty()) {
    page += "<div class=\"controls\"><fieldset><legend>Pictures</legend>";
    for (std::size_t size = 0; size < sizes.size(); ++size) {
      page += "<label><input type=\"radio\" name=\"picture-size\" value=\"" + std::to_string(size) +
              "\"" + (size == 0 ? " checked" : "") + "> " + escapeHtml(sizes[size]) + "</label> ";
    }
    page += "</fieldset></div>\n";
  }
  page += "</header>\n<main>\n";
  for (const Section& section : sections) {
    page += "<section id=\"" + section.id + "\">\n<h2>" + escapeHtml(section.title) + "</h2>\n" +
            section.body + "</section>\n";
  }
  page += "</main>\n<footer>Written by " + escapeHtml(thisBuildText()) +
          ". The page needs no network and no other file.</footer>\n<script>\n";
  page += REPORT_SCRIPT;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace sga::lab::report
