/*
 * Builds a report page's HTML bottom up, as strings: small pieces become section bodies, and
 * pageHtml sets the finished sections into one document with its style and script. Plain text is
 * escaped where a piece takes it in, while arguments that are already HTML (factHtml's html,
 * pageHtml's lead, a Section's body) pass through as they are, so their callers must have escaped
 * them. Pictures and page meet through a size index: figureHtml's class size-N, the radio button's
 * value N and the body's data-size all count PICTURE_SIZES from 0. No function here keeps changing
 * state between calls, so the pieces may be made in any order.
 */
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
  // An empty word is not plain: unquoted it would vanish from the line, so it goes on to become
  // ''. The cast keeps a negative char (a UTF-8 byte, say) out of isalnum, where it would be
  // undefined behaviour.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("-_./=:,+@%").find(c) != std::string_view::npos;
  });
  if (plain) {
    return word;
  }
  // Nothing can be escaped within single quotes, so a quote in the word closes them, adds \' and
  // opens them again: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (const char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

}  // namespace

// Quotes each word for the shell first and escapes the joined line for HTML last, so that the text
// copied from the page is the shell's. An empty line marks the first word reliably, since
// shellWord gives at least '' for a word.
std::string commandHtml(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& word : command) {
    line += line.empty() ? "" : " ";
    line += shellWord(word);
  }
  return "<code class=\"command\">" + escapeHtml(line) + "</code>\n";
}

// Reads in binary so that the bytes stay as stored; filesSection compares them with a table's
// text. A stream that failed to open yields its end at once, so a missing file and an empty one
// look alike to the caller.
std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The term is text and is escaped here; html goes in as it is, so a caller with plain text must
// pass it through escapeHtml first.
std::string factHtml(const std::string& term, const std::string& html) {
  return "<dt>" + escapeHtml(term) + "</dt><dd>" + html + "</dd>\n";
}

std::string notesHtml(const std::string& text) {
  return text.empty() ? "" : "<pre class=\"notes\">" + escapeHtml(text) + "</pre>\n";
}

/// The id of the table of `file` on the page.
std::string tableId(const std::string& file) {
  // Bytes other than letters and digits become '-', as in "rank.csv" to "table-rank-csv". Names on
  // one page must therefore differ in more than punctuation to get ids of their own.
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
  // Made absolute before its parent is taken, as a bare "report.html" has no parent of its own.
  // Both ends are then made canonical because lexically_relative compares text alone and would be
  // misled by symbolic links or "..".
  const fs::path from = fs::weakly_canonical(fs::absolute(page).parent_path(), error);
  const fs::path to = fs::weakly_canonical(fs::absolute(dir), error);
  const fs::path relative = to.lexically_relative(from);
  // Empty means no relative path was found, "." that the page stands in dir itself; the bare name
  // serves for both. Otherwise, with the page in /tmp and dir /data/s, the target of final.csv is
  // ../data/s/final.csv.
  const fs::path target = relative.empty() || relative == "." ? fs::path(name) : relative / name;
  return "<a class=\"file\" href=\"" + hrefOf(target.generic_string()) + "\">" + escapeHtml(name) +
         "</a>";
}

// Gives a section for an empty list too, because conclusionsSection links to the id "omitted" and
// the link needs its target.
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

namespace {

// Looks the name up from first to last; a picture without an entry gets an empty text, and
// figureHtml then leaves out the colon after its name. The keys must match the names of the
// DrawnPictures exactly.
std::string pictureDescription(const std::string& name) {
  static const std::pair<const char*, const char*> DESCRIPTIONS[] = {
      {"convergence",
       "median regret (log scale, 0 on its own line) against evaluations, per "
       "configuration, with the quartile band while a panel holds few curves"},
      {"convergence-fbest", "the median fbest against evaluations, on a linear axis"},
      {"final-regret", "box plots of the final regret, the runs as dots inside their box"},
      {"hits-ecdf",
       "the share of all runs that have reached the target by each evaluation "
       "count"},
      {"anytime",
       "the ERT to each target of the ladder, and the runtime distribution over the "
       "ladder with its area in the legend"},
      {"fixed-budget", "the quartiles of the regret at each budget of the ladder of budgets.csv"},
      {"sweep",
       "median final regret, success rate, ERT and ECDF area against a numeric "
       "factor's values, one line per level of another factor"},
      {"heatmap", "the success rate in each cell of two numeric factors, in percent"},
      {"critical-difference",
       "the average ranks of final fbest, Nemenyi's critical difference "
       "as a bar, thick bars joining the configurations it does not "
       "separate (the groups of rank.csv)"},
      {"effects",
       "the share of variance (eta squared) of the final regret's main effects and "
       "two-way interactions, largest first, the residual last"},
      {"race",
       "one panel per iteration, a row per configuration from its first seed to the "
       "step it was dropped at or the race's end, coloured by its mean rank"},
      {"sampled",
       "the values drawn of each free parameter per iteration, the elites after "
       "each race as rings and its best filled"},
      {"held-out",
       "each iteration's best: its mean cost on the held-out seeds against the runs "
       "spent by then, with its mean in the race and the default's"},
      {"ablation",
       "the mean and median regret of each step of the path, the steps not "
       "separated from the one before open"},
      {"elites", "the final elites of each repetition per parameter, elite 1 filled"},
  };
  for (const auto& [known, description] : DESCRIPTIONS) {
    if (name == known) {
      return description;
    }
  }
  return "";
}

}  // namespace

std::string figureHtml(const DrawnPicture& picture) {
  std::string html = "<figure class=\"picture\" id=\"picture-" + escapeHtml(picture.name) + "\">\n";
  for (std::size_t size = 0; size < picture.svgs.size(); ++size) {
    // The size's index goes into both the class, by which the drawings are told apart, and the id
    // prefix. "convergence" gives the prefixes convergence-0- and convergence-1-, so that its two
    // drawings do not share definitions.
    html += "<div class=\"size-" + std::to_string(size) + "\">" +
            inlineSvg(picture.svgs[size], picture.name + "-" + std::to_string(size) + "-",
                      picture.name) +
            "</div>\n";
  }
  const std::string description = pictureDescription(picture.name);
  html += "<figcaption><strong>" + escapeHtml(picture.name) + "</strong>" +
          (description.empty() ? "" : ": " + escapeHtml(description)) + " (as " +
          escapeHtml(picture.name) + ".svg of plot)</figcaption>\n</figure>\n";
  return html;
}

/// The figures of `pictures` named `names`, in that order.
std::string figuresHtml(const std::vector<DrawnPicture>& pictures,
                        const std::vector<std::string>& names) {
  std::string html;
  // The outer loop runs over the names, so their order decides, not that of the drawings. A name
  // that was not drawn adds nothing, and with none drawn the wrapping div is left out as well.
  for (const std::string& name : names) {
    for (const DrawnPicture& picture : pictures) {
      if (picture.name == name) {
        html += figureHtml(picture);
      }
    }
  }
  return html.empty() ? html : "<div class=\"pictures\">\n" + html + "</div>\n";
}

std::vector<std::string> pictureSizeNames(const std::vector<DrawnPicture>& pictures) {
  std::vector<std::string> names;
  for (const PictureSize& size : PICTURE_SIZES) {
    // Without pictures the list stays empty, which makes pageHtml leave out the size control.
    if (!pictures.empty()) {
      names.emplace_back(size.name);
    }
  }
  return names;
}

// Describes the program that makes the page, which may be another build than the one recorded in
// the directory's manifest.
std::string thisBuildText() {
  const BuildInfo build = buildInfo();
  return build.tool + " " + build.version + " report (" + build.compiler + ", " + build.buildType +
         ", flags: " + build.flags + ")";
}

// Title, section titles and size names are escaped here; lead, bodies and section ids are not. An
// id goes into both the link and its target as it stands, so it has to be a plain word such as
// "design".
std::string pageHtml(const std::string& title, const std::string& lead,
                     const std::vector<Section>& sections, const std::vector<std::string>& sizes) {
  // The policy starts from nothing allowed and then admits what the page carries itself: inline
  // style, inline script and data: images. A piece that loaded anything by URL would be blocked by
  // the browser.
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n";
  // Must stay near the top, before the title and the style, whose lengths vary: checkReportPath
  // looks for this mark in the first 1024 bytes alone, and a page where it came later could not be
  // replaced by the next report.
  page += PAGE_GENERATOR;
  page += "\n<title>" + escapeHtml(title) + "</title>\n<style>\n";
  page += REPORT_STYLE;
  // data-size starts at 0 to agree with the radio button checked below, the one of index 0.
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
  // The script comes last in the body, so the elements above it already exist when it runs.
  page += REPORT_SCRIPT;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace sga::lab::report
