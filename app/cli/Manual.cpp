// zarnsp(1), the completion scripts and --version, made from the command
// table, each command's own usage text and the catalogue, so they say what
// `zarnsp help` says.
#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/Commands.h"
#include "app/cli/List.h"
#include "app/host/Catalog.h"
#include "app/host/SoundFile.h"
#include "app/host/Toolkit.h"
#include "base/Utilities.h"
#include "rate/HighQualityResample.h"
#include "spectral/FftwPlanner.h"

#ifndef ZARNSP_VERSION
// Used when the build does not define the version; the same holds for the commit below.
#define ZARNSP_VERSION "unknown"
#endif
#ifndef ZARNSP_COMMIT
#define ZARNSP_COMMIT "unknown"
#endif

namespace host {

namespace {

// What a function prints on stdout, as text.
std::string captured(const std::function<void()>& print) {
  // Text already buffered has to reach the real stdout first, or it would end up in the temporary
  // file.
  std::fflush(stdout);
  std::FILE* tmp = std::tmpfile();
  // Without a temporary file the function is not run at all and the text is empty.
  if (tmp == nullptr) return {};
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(tmp), STDOUT_FILENO);
  // Descriptor 1 belongs to the whole process, so anything another thread prints during this call
  // would be captured too.
  print();
  // Must come before the descriptor is put back, otherwise the last buffered text would go to the
  // real stdout.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string text;
  std::rewind(tmp);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;) text.append(buf, n);
  std::fclose(tmp);
  return text;
}

// A command's usage text. The studio's is its own program's, which it
// starts in place of this one: its table row stands for it here.
std::string usageOf(const HostCommand& c) {
  // Running the studio would replace this process, so the capture would never return.
  if (!HasOwnHelp(c) || std::string(c.name) == "studio")
    return "usage: zarnsp " + std::string(c.usage) + "\n";
  // The command is really run, in this process, so its --help must print to stdout and come back
  // without doing any work.
  return captured([&] { c.run({"--help"}); });
}

// Text as roff shows it: backslashes and hyphens written out, and no line
// taken for a request.
std::string roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (const char c : text) {
    // A line that begins with a dot or an apostrophe is a request to roff. The zero-width \&
    // before it makes it plain text, so ".wav" becomes "\&.wav".
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    // Set after each character, so the guard applies again after every newline and not only at the
    // start of the text.
    lineStart = c == '\n';
  }
  return out;
}

// The names an option or parameter takes, when its range is a list of
// words ("odd|even|all", "keep, drop").
std::vector<std::string> choices(const std::string& range) {
  // "odd|even|all" gives three words. A range such as "0..10" gives none, because a dot cannot be
  // part of a word, and neither does a single word, since there is nothing to choose from.
  std::vector<std::string> words;
  std::string w;
  for (size_t i = 0; i <= range.size(); ++i) {
    // One step past the end acts as a closing bar, so the last word is stored by the same branch
    // as the others. An empty range therefore meets a bar with no word and gives no choices.
    const char c = i < range.size() ? range[i] : '|';
    if (c == '|' || c == ',') {
      if (w.empty()) return {};
      words.push_back(w);
      w.clear();
      // Steps over the blank after a comma, which would otherwise reject the whole list.
      if (c == ',' && i + 1 < range.size() && range[i + 1] == ' ') ++i;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
      w += c;
    } else {
      return {};
    }
  }
  return words.size() >= 2 ? words : std::vector<std::string>{};
}

// What both completion scripts need to know of one processor. The summary is used by zsh alone,
// which shows a description beside each name.
struct ProcessorWords {
  std::string name, summary;
  std::vector<std::string> parameters;                                   // "name="
  std::vector<std::pair<std::string, std::vector<std::string>>> values;  // parameter, its names
};

std::vector<ProcessorWords> processorWords() {
  std::vector<ProcessorWords> all;
  for (const CatalogEntry& e : Catalog()) {
    auto inspect = InspectProcessor(e);
    if (!inspect) continue;
    // Only the parameter table is read from this record, not its values, so the entry's own
    // starting values do not matter here.
    const std::unique_ptr<CSoundProcessorParams> record(inspect->CreateParameters());
    ProcessorWords p{e.command, e.summary, {}, {}};
    for (const ParamDescriptor& d : record->GetParamTable()) {
      p.parameters.push_back(std::string(d.name) + "=");
      // Switches are offered as words as well as digits, although the tables of list and help show
      // 0|1.
      if (d.type == ParamType::Boolean) p.values.push_back({d.name, {"0", "1", "on", "off"}});
    }
    for (const HostOption& o : e.options) {
      p.parameters.push_back(std::string(o.name) + "=");
      // Options whose range is not a list of words get no entry, and the scripts then offer file
      // names after the equals sign.
      if (auto names = choices(o.rangeText); !names.empty()) p.values.push_back({o.name, names});
    }
    all.push_back(std::move(p));
  }
  return all;
}

// The options a command's usage names ("--params", "-q").
std::vector<std::string> optionsOf(const std::string& usage) {
  std::set<std::string> seen;
  std::vector<std::string> options;
  for (size_t i = 0; i < usage.size(); ++i) {
    // A hyphen starts an option only at the beginning of the text, after white space or after an
    // opening bracket. The one inside "side-a" is passed over.
    if (usage[i] != '-' ||
        (i > 0 && !std::isspace(static_cast<unsigned char>(usage[i - 1])) && usage[i - 1] != '['))
      continue;
    size_t j = i + 1;
    if (j < usage.size() && usage[j] == '-') ++j;
    const size_t start = j;
    while (j < usage.size() && (std::isalnum(static_cast<unsigned char>(usage[j])) || usage[j] == '-')) ++j;
    // Leaves out a lone hyphen, which stands for standard input or output, and numbers such as
    // -1dB, because a letter must follow the hyphens.
    if (j == start || !std::isalpha(static_cast<unsigned char>(usage[start]))) continue;
    const std::string o = usage.substr(i, j - i);
    // The set removes repeats while the vector keeps the order in which the usage names the
    // options.
    if (seen.insert(o).second) options.push_back(o);
    i = j;
  }
  return options;
}

// Each command once, with the options its usage names (none: left out).
std::vector<std::pair<std::string, std::vector<std::string>>> commandOptions(const HostCommand* commands,
                                                                             size_t count) {
  std::vector<std::pair<std::string, std::vector<std::string>>> all;
  std::set<std::string> done;
  for (size_t k = 0; k < count; ++k) {
    // The table may hold several rows with one name. Only the first is used, so the command's help
    // is run once.
    if (!done.insert(commands[k].name).second) continue;
    std::vector<std::string> o = optionsOf(usageOf(commands[k]));
    if (!o.empty()) all.emplace_back(commands[k].name, std::move(o));
  }
  return all;
}

std::string joined(const std::vector<std::string>& words, const char* between = " ") {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : between) + w;
  return s;
}

// A word as a shell's single-quoted string.
std::string quoted(const std::string& s) {
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string opened again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Offered while no command has been typed yet. The list is kept by hand, so a new global option
// has to be added here as well as in ManPage. It goes into the zsh script unquoted, so it may hold
// only plain words.
const char kGlobalOptions[] = "--quiet --format --bits --help --version --man";

// Writes one shell function with the commands, processors and parameters built in, so completing a
// word does not start zarnsp. Text from the tables passes through quoted() where it becomes a
// shell string; the command and processor names used as case labels do not, so they must be plain
// words.
std::string bashScript(const HostCommand* commands, size_t count) {
  std::ostringstream s;
  s << "# bash completion for zarnsp, made by `zarnsp completion bash` from its commands and catalogue.\n"
       "_zarnsp() {\n"
       "  local cur=${COMP_WORDS[COMP_CWORD]} cmd= proc= w i\n"
       "  local commands="
    << quoted(joined([&] {
         // Compares with the previous name only, so rows of the same command have to stand next to
         // each other in the table to be listed once.
         std::vector<std::string> v;
         for (size_t k = 0; k < count; ++k)
           if (v.empty() || v.back() != commands[k].name) v.push_back(commands[k].name);
         return v;
       }()))
    << "\n";
  const std::vector<ProcessorWords> procs = processorWords();
  std::vector<std::string> names;
  for (const ProcessorWords& p : procs) names.push_back(p.name);
  s << "  local processors=" << quoted(joined(names)) << "\n";
  // The first word without a leading hyphen is the command. After it, each processor name replaces
  // the one before, so in a chain the parameters offered are those of the last stage before the
  // cursor.
  s << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
       "    w=${COMP_WORDS[i]}\n"
       "    if [[ -z $cmd && $w != -* ]]; then cmd=$w; continue; fi\n"
       "    [[ -n $cmd && \" $processors \" == *\" $w \"* ]] && proc=$w\n"
       "  done\n"
       "  if [[ -z $cmd ]]; then\n"
       "    if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W "
    << quoted(kGlobalOptions)
    << " -- \"$cur\"));\n"
       "    else COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\")); fi\n"
       "    return\n"
       "  fi\n"
       "  if [[ $cur == -* ]]; then\n"
       "    case $cmd in\n";
  // A command whose usage names no options has no case here, and completing a hyphen after it
  // offers nothing.
  for (const auto& [name, o] : commandOptions(commands, count))
    s << "      " << name << ") COMPREPLY=($(compgen -W " << quoted(joined(o)) << " -- \"$cur\"));;\n";
  s << "    esac\n"
       "    return\n"
       "  fi\n"
       "  if [[ $cmd == help && -z $proc ]]; then COMPREPLY=($(compgen -W \"$processors $commands\" -- "
       "\"$cur\")); return; fi\n"
       "  if [[ $cur == *=* && -n $proc ]]; then\n"
       "    local values=\n"
       "    case \"$proc:${cur%%=*}\" in\n";
  for (const ProcessorWords& p : procs)
    for (const auto& [param, v] : p.values)
      s << "      " << quoted(p.name + ":" + param) << ") values=" << quoted(joined(v)) << ";;\n";
  s << "    esac\n"
       "    if [[ -n $values ]]; then\n"
       "      COMPREPLY=($(compgen -P \"${cur%%=*}=\" -W \"$values\" -- \"${cur#*=}\"))\n"
       "    else\n"
       "      COMPREPLY=($(compgen -P \"${cur%%=*}=\" -f -- \"${cur#*=}\"))\n"
       "    fi\n"
       "    return\n"
       "  fi\n"
       "  local words=\n"
       "  if [[ -n $proc ]]; then\n"
       "    case $proc in\n";
  for (const ProcessorWords& p : procs)
    if (!p.parameters.empty())
      s << "      " << p.name << ") words=" << quoted(joined(p.parameters)) << ";;\n";
  // Only render gets the plus sign and the processor names added to the parameters, because only
  // render takes a chain. A single candidate that ends in an equals sign is completed without a
  // blank, so the value can follow directly.
  s << "    esac\n"
       "    [[ $cmd == render ]] && words=\"$words + $processors\"\n"
       "  elif [[ "
    << "\" render preview monitor panel \""
    << " == *\" $cmd \"* ]]; then\n"
       "    words=$processors\n"
       "  fi\n"
       "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\") $(compgen -f -- \"$cur\"))\n"
       "  [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null\n"
       "}\n"
       "complete -o filenames -F _zarnsp zarnsp\n";
  return s.str();
}

// A zsh description: "name:text" with the colons of the name escaped.
std::string described(const std::string& name, const std::string& text) {
  // _describe splits an entry at its first unescaped colon, so colons in the name are escaped
  // while those in the text may stay.
  std::string n;
  for (const char c : name) n += c == ':' ? std::string("\\:") : std::string(1, c);
  return quoted(n + ":" + text);
}

// Follows the same decisions as the bash script, with zsh's own tools. A change to what one script
// offers usually belongs in the other too.
std::string zshScript(const HostCommand* commands, size_t count) {
  std::ostringstream s;
  s << "#compdef zarnsp\n"
       "# zsh completion for zarnsp, made by `zarnsp completion zsh` from its commands and catalogue.\n"
       "_zarnsp() {\n"
       "  local -a commands processors params values options\n"
       "  commands=(\n";
  std::set<std::string> seen;
  // A set removes repeated names here, so rows of one command need not be adjacent; the summary of
  // the first row is the one shown.
  for (size_t k = 0; k < count; ++k)
    if (seen.insert(commands[k].name).second)
      s << "    " << described(commands[k].name, commands[k].summary) << "\n";
  s << "  )\n  processors=(\n";
  const std::vector<ProcessorWords> procs = processorWords();
  for (const ProcessorWords& p : procs) s << "    " << described(p.name, p.summary) << "\n";
  // Word 1 is zarnsp itself, so the command is completed at word 2. Later words are matched
  // against the processors array, whose entries have the form name:summary; the pattern therefore
  // ends the name with a colon, and the last match is kept.
  s << "  )\n"
       "  if (( CURRENT == 2 )); then\n"
       "    if [[ $PREFIX == -* ]]; then compadd -- "
    << kGlobalOptions
    << "; else _describe -t commands 'zarnsp command' commands; fi\n"
       "    return\n"
       "  fi\n"
       "  local cmd=${words[2]} proc= w\n"
       "  for w in ${words[3,CURRENT-1]}; do\n"
       "    (( ${processors[(I)${w}:*]} )) && proc=$w\n"
       "  done\n"
       "  if [[ $PREFIX == -* ]]; then\n"
       "    case $cmd in\n";
  for (const auto& [name, o] : commandOptions(commands, count))
    s << "      " << name << ") options=(" << joined(o) << ");;\n";
  s << "    esac\n"
       "    compadd -- $options\n"
       "    return\n"
       "  fi\n"
       "  if [[ $cmd == help && -z $proc ]]; then\n"
       "    _describe -t processors processor processors -- commands\n"
       "    return\n"
       "  fi\n"
       "  if [[ $PREFIX == *=* && -n $proc ]]; then\n"
       "    case \"$proc:${PREFIX%%=*}\" in\n";
  // Each label joins processor and parameter, so two processors can share a parameter name and
  // still offer different values.
  for (const ProcessorWords& p : procs)
    for (const auto& [param, v] : p.values)
      s << "      " << quoted(p.name + ":" + param) << ") values=(" << joined(v) << ");;\n";
  // The part up to the equals sign is set aside first, so the candidates are compared with the
  // value alone. A parameter without listed values falls back to file names.
  s << "    esac\n"
       "    compset -P '*='\n"
       "    if (( ${#values} )); then compadd -- $values; else _files; fi\n"
       "    return\n"
       "  fi\n"
       "  if [[ -n $proc ]]; then\n"
       "    case $proc in\n";
  for (const ProcessorWords& p : procs)
    if (!p.parameters.empty()) s << "      " << p.name << ") params=(" << joined(p.parameters) << ");;\n";
  // The empty suffix keeps zsh from adding a blank after name=.
  s << "    esac\n"
       "    compadd -S '' -- $params\n"
       "    [[ $cmd == render ]] && { compadd -- +; _describe -t processors processor processors; }\n"
       "  elif [[ \" render preview monitor panel \" == *\" $cmd \"* ]]; then\n"
       "    _describe -t processors processor processors\n"
       "  fi\n"
       "  _files\n"
       "}\n"
       "_zarnsp \"$@\"\n";
  return s.str();
}

// The Qt the toolkit module would load, when the module is there.
std::string qtVersion() {
  const std::string module = GetLibraryDirectory().str() + kToolkitModule;
  // Without the module Qt is not loaded at all, so the version text can be made on a system that
  // has no Qt.
  if (::access(module.c_str(), R_OK) != 0)
    return "none (no toolkit module: panel, compare and pictures are off)";
  // Qt is opened at run time and asked through its exported C function, so this code needs no Qt
  // header.
  void* core = dlopen("libQt6Core.so.6", RTLD_LAZY | RTLD_LOCAL);
  using Version = const char* (*)();
  const auto version = core ? reinterpret_cast<Version>(dlsym(core, "qVersion")) : nullptr;
  // The text is copied into a string before the library is closed, because the returned pointer
  // leads into the library's memory.
  const std::string v = version ? version() : "not found (the toolkit module cannot load)";
  if (core) dlclose(core);
  return v;
}

// Removes the prefix only at the start; text without it, or shorter than it, comes back unchanged.
std::string stripped(const std::string& v, const std::string& prefix) {
  return v.compare(0, prefix.size(), prefix) == 0 ? v.substr(prefix.size()) : v;
}

}  // namespace

// Names the commands that do not answer --help with a usage of their own. A command missing from
// this set is run with --help by usageOf, so a new one that does not handle that option must be
// added here.
bool HasOwnHelp(const HostCommand& c) {
  static const std::set<std::string> without = {"list", "help", "presets", "demo", "devices", "completion"};
  return without.count(c.name) == 0;
}

std::string VersionText() {
  return std::string("zarnsp ") + ZARNSP_VERSION + " (commit " + ZARNSP_COMMIT + ")\n" + "FFTW " +
         stripped(FftwVersion(), "fftw-") + "\n" + "libsoxr " + stripped(SoxrVersion(), "libsoxr-") + "\n" +
         "libsndfile " + SndfileVersion() + "\n" + "Qt " + qtVersion() + "\n";
}

// The page is built in memory and returned, not printed, so the captures that redirect stdout on
// the way cannot swallow parts of it. Literal roff markup is written directly, while prose and
// captured text go through roff() to be escaped.
std::string ManPage(const HostCommand* commands, size_t count) {
  std::ostringstream s;
  s << ".TH ZARNSP 1 \"\" \"zarnsp " << ZARNSP_VERSION << "\" \"User Commands\"\n"
    << ".SH NAME\nzarnsp \\- streaming sound processors for restoring and editing recordings\n"
    << ".SH SYNOPSIS\n.B zarnsp\n[\\fIGLOBAL OPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR ...]\n.br\n"
    << ".B zarnsp render\n\\fIPROC IN OUT\\fR [\\fIname\\fR=\\fIvalue\\fR ...]\n.br\n"
    << ".B zarnsp render\n\\fIIN OUT PROC\\fR [\\fIname\\fR=\\fIvalue\\fR ...] [+ \\fIPROC\\fR ...]\n"
    << ".SH DESCRIPTION\n"
    << roff(
           "zarnsp renders sound files through the library's processors (declick, dehiss, equalizer, reverb, "
           "dehum, devocal, fade, normalize, mixers, pitch, resampling), plays and records them, and draws "
           "before/after pictures. It reads WAV (8 to 32 bits, float, extensible), RF64, W64, FLAC, Ogg "
           "Vorbis, Opus, MP3 and AIFF, and writes WAV, FLAC, Ogg Vorbis, AIFF, RF64 and W64, chosen by "
           "OUT's extension or --format; - is standard input or output. The processors work on 16-bit "
           "frames: wider or float input is brought to 16 bits with TPDF dither, and OUT keeps the input's "
           "sample width and tags (LIST INFO, bext, FLAC and Vorbis comments) where its format holds them. "
           "A render that clipped says how many samples, per stage of a chain.\n")
    << ".SH GLOBAL OPTIONS\n"
    << roff(
           "Options may come before the command (zarnsp --quiet render ...) or anywhere after it; "
           "--name=VALUE is the same as --name VALUE, and after -- every word is a name, never an option.\n")
    << ".TP\n.B \\-\\-quiet\nno progress on stderr\n"
    << ".TP\n.BI \\-\\-format \" NAME\"\nOUT's format whatever its name: wav, flac, ogg, aiff, rf64, w64\n"
    << ".TP\n.BI \\-\\-bits \" N\"\nOUT's sample width: 8, 16, 24 or 32\n"
    << ".TP\n.B \\-\\-version\nthe version, the commit and the versions of FFTW, libsoxr, libsndfile and Qt\n"
    << ".TP\n.B \\-\\-man\nthis page, in roff\n"
    << ".SH COMMANDS\n";
  std::set<std::string> shown;
  for (size_t k = 0; k < count; ++k) {
    const HostCommand& c = commands[k];
    s << ".TP\n.B zarnsp " << roff(c.usage) << "\n" << roff(c.summary) << "\n";
    // Every row shows its usage and summary, but the full help follows only the first row of a
    // name. Commands without help of their own stop at the summary.
    if (!shown.insert(c.name).second || !HasOwnHelp(c)) continue;
    // The text is set without filling, so the help keeps its line breaks and columns. It has to
    // end in a newline, because .fi is a request only at the start of a line.
    s << ".RS\n.nf\n" << roff(usageOf(c)) << ".fi\n.RE\n";
  }
  s << ".SH PROCESSORS\n"
    << roff(
           "Each processor's parameters, as `zarnsp help PROC` shows them. Times are seconds, "
           "[h:]mm:ss(.ms) or frames (66150f); rates take 48k; levels of normalize, the mixers, reverb "
           "and devocal take dB (level=-1dB).\n");
  // Calls the help command itself for each entry, so a change to its output or to a parameter
  // table reaches the page without an edit here.
  for (const CatalogEntry& e : Catalog()) {
    s << ".SS " << e.command << "\n"
      << roff(e.summary) << "\n.RS\n.nf\n"
      << roff(captured([&] { HelpCommand({e.command}); })) << ".fi\n.RE\n";
  }
  s << ".SH EXIT STATUS\n"
    << roff(
           "0 done, 2 bad usage or parameter, 3 a file cannot be read or written (also a reader of standard "
           "output that went away, quietly), 4 processing failed, 130 / 143 / 129 cancelled by SIGINT / "
           "SIGTERM / SIGHUP.\n")
    << ".SH ENVIRONMENT\n.TP\n.B TMPDIR\n"
    << roff(
           "where standard input, decoded inputs and a chain's intermediate results are kept while a "
           "render runs (default /tmp)\n")
    << ".SH EXAMPLES\n.nf\n"
    << roff(
           "zarnsp info side-a.flac\n"
           "zarnsp render declick side-a.flac side-a-clean.flac\n"
           "zarnsp render normalize take.wav out.wav level=-1dB\n"
           "zarnsp render take.wav out.flac equalizer band6=3 + normalize level=0.9\n"
           "sox in.flac -t wav - | zarnsp render declick - - | sox -t wav - out.flac\n"
           "zarnsp batch 'declick + normalize' --in tapes/ --out restored/ --report r.jsonl\n"
           "source <(zarnsp completion bash)\n")
    << ".fi\n.SH SEE ALSO\n.BR sox (1),\n.BR ffmpeg (1)\n";
  return s.str();
}

// On success only out is written, on failure only error; the shell name must match exactly, in
// lower case.
bool CompletionScript(const std::string& shell, const HostCommand* commands, size_t count, std::string& out,
                      std::string& error) {
  if (shell == "bash") {
    out = bashScript(commands, count);
  } else if (shell == "zsh") {
    out = zshScript(commands, count);
  } else {
    error = "completion: expected bash or zsh, not '" + shell + "'";
    return false;
  }
  return true;
}

}  // namespace host
