#include "command/Help.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Documents.h"

namespace vexildump::help {

namespace {

// "  truth, true              T_true": each document --all writes, its
// aliases, and the trees it is made from.
std::string DocumentTable()
{
   std::string table;
   for (const vexil::Document& document : vexil::kDocuments) {
      // An alias gets no row of its own; it is added to the row of its document below.
      if (!document.inAll) continue;
      std::string names = document.name;
      // An alias belongs to the document that shares its first tree. One side is made a
      // std::string so that the texts are compared, not the addresses of two C strings.
      for (const vexil::Document& alias : vexil::kDocuments)
         if (!alias.inAll && std::string(alias.trees[0]) == document.trees[0]) names += std::string(", ") + alias.name;
      std::string trees = document.trees[0];
      // The second tree may be null, for a document made from one.
      if (document.trees[1]) trees += std::string(", ") + document.trees[1];
      // Pads the names to 25 characters, or by one space if they are longer: "truth, true" has 11
      // and gets 14 spaces, while 30 characters would become 31, so names and trees never run
      // together.
      names.resize(std::max<std::size_t>(names.size() + 1, 25), ' ');
      table += "  " + names + trees + "\n";
   }
   return table;
}

// Each a line: the command, and what it does from the column after the longest.
std::string Examples()
{
   const std::pair<const char*, const char*> examples[] = {
      {"vexil-dump --list event.root", "the trees it holds"},
      {"vexil-dump -d mc event.root | python3 -m json.tool", "one document, shown"},
      {"vexil-dump -d rec_charge_blob event.root -o blob.json", "one document"},
      {"vexil-dump --all event.root -o event-documents", "every document"},
      {"vexil-dump --all event.root -o docs --compress gzip", "as NAME.json.gz"},
      {"vexil-dump --all run/*.root -o docs -j 8", "a batch, 8 at once"},
      {"ls run/*.root | vexil-dump --all --from - -o docs", "the inputs listed"},
      {"vexil-dump --all --from list -o docs --shard 3/16", "one task of 16"},
      {"vexil-dump --merge-index docs", "the tasks' records"},
      {"vexil-dump --gallery docs", "docs/index.html"},
      {"vexil-dump --all run/*.root -o docs --only charge,vtx", "two documents"},
      {"vexil-dump --validate docs", "every document"},
   };
   // Two passes: the longest command has to be known before the first line can be padded. It is 53
   // characters now, so "vexil-dump --list event.root", with 28, gets 53 + 2 - 28 = 27 spaces. The
   // second column then starts after 57 characters, which leaves 23 for a description within 80; a
   // longer command narrows that for every line.
   std::size_t width = 0;
   for (const auto& [command, what] : examples) width = std::max(width, std::string(command).size());
   std::string lines;
   for (const auto& [command, what] : examples)
      lines += "  " + std::string(command) + std::string(width + 2 - std::string(command).size(), ' ') + what + "\n";
   return lines;
}

// Every mode, a line each.
std::string Usage()
{
   // Ends without a newline; make_usage adds its own.
   return "  vexil-dump --document NAME INPUT [-o FILE]  one document (to standard output)\n"
          "  vexil-dump --all INPUT -o FOLDER            every document of an input\n"
          "  vexil-dump --all INPUT... -o FOLDER         a batch: FOLDER/NAME/ for each\n"
          "  vexil-dump --list INPUT                     the trees an input holds\n"
          "  vexil-dump --validate PATH...               check documents and folders\n"
          "  vexil-dump --merge-index FOLDER             join a batch's shards' records\n"
          "  vexil-dump --gallery FOLDER                 write a batch's page again\n"
          "INPUT is a ROOT file or a URL (root://, xroot://, http://, https://); a\n"
          "batch is also --all with --from FILE or --shard K/N.";
}

} // namespace

// The width of the column that holds the options' names; the descriptions, broken by hand, are
// laid out beside it.
Formatter::Formatter() { column_width(26); }

std::string Formatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const
{
   std::string help = make_description(app) + make_usage(app, name);
   // Walks kGroups, not the app's own groups: this fixes the order and leaves out whatever is in
   // none of them. That hides the worker's options and the positional input, whose group is empty,
   // but an option declared with a misspelt group would vanish from the help as well.
   for (const char* group : kGroups) {
      const std::vector<const CLI::Option*> options =
         app->get_options([group](const CLI::Option* option) { return option->get_group() == group; });
      // A heading is printed only if its group has options. The false says that these are not
      // positionals.
      if (!options.empty()) help += make_group(group, false, options);
   }
   return help + "\n" + make_footer(app);
}

// App and name are ignored, as the usage is written out by hand: a new mode has to be added to
// Usage() to be seen.
std::string Formatter::make_usage(const CLI::App*, std::string) const { return "\nUsage:\n" + Usage() + "\n"; }

std::string Formatter::make_option_opts(const CLI::Option* option) const
{
   // What option_text set, after a space: " N" for --jobs, nothing for a flag such as --force. An
   // option that takes a value but sets no text would look like a flag here.
   return option->get_option_text().empty() ? "" : " " + option->get_option_text();
}

std::string Footer()
{
   // The table and the examples are computed, the rest is plain text. Defaults such as 60 seconds
   // and 1048576 bytes, and the exit statuses, are typed in here, so a change to them in the code
   // has to be repeated in these lines.
   return "Documents (-d NAME, --only NAME,...; an alias after the first name):\n" + DocumentTable() +
          "\n"
          "Remote inputs:\n"
          "  VEXIL_NET_TIMEOUT           seconds a server may stay silent before\n"
          "                              a URL's read fails (default 60)\n"
          "  VEXIL_NET_WHOLE_FILE_BYTES  a URL's file of at most this many bytes\n"
          "                              is fetched whole in one request\n"
          "                              (default 1048576; 0: none)\n"
          "  A URL's secrets on the command line are overwritten once read (ps shows\n"
          "  it without them); --from keeps them off it entirely.\n"
          "\n"
          "Environment:\n"
          "  XDG_STATE_HOME              the user's own key of the records'\n"
          "                              input_hmac is $XDG_STATE_HOME/vexil-dump/\n"
          "                              input-key (default ~/.local/state), never\n"
          "                              in an output folder\n"
          "\n"
          "What is written:\n"
          "  With --all, NAME.json for each document the input has trees for (an alias\n"
          "  once, under the first name) and summary.json; older documents of the set\n"
          "  that it does not write are removed. A batch writes FOLDER/NAME/ for each\n"
          "  input (NAME: its file name without .root), FOLDER/index.json, the record of\n"
          "  every event, and FOLDER/index.html, a page of the events; run again, it\n"
          "  skips the events whose documents are complete. A file is written under a\n"
          "  temporary name and renamed when whole; a document whose data could not all\n"
          "  be read is not written. --only leaves the set's other documents as they\n"
          "  are, unless they are another input's or the input has changed since.\n"
          "  --all holds its folder's lock while it runs and never writes through a\n"
          "  symlink or hard link found in the folder.\n"
          "\n"
          "Examples:\n" +
          Examples() +
          "\n"
          "Exit status:\n"
          "  0    every asked document written, every input converted, every\n"
          "       document valid\n"
          "  1    an input, an output or a document failed, --all found none of the\n"
          "       trees, or --validate found a fault\n"
          "  2    a wrong command line (two inputs of the same name among many too)\n"
          "  130, 143, 129, 141  SIGINT, SIGTERM, SIGHUP or SIGPIPE ended the run";
}

// CheckInputs throws this as a validation error when none of the modes was asked for.
std::string ChooseAMode() { return "choose what to do:\n" + Usage(); }

} // namespace vexildump::help
