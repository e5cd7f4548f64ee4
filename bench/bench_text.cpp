// bench-text: the text redaction core on a bank-statement-like document.
//
// Builds a statement of about 430 KB (some 150 pages) that mentions 1,000
// proposed values of mixed types several times each (names, also alone and
// in other case, organisations, e-mail addresses, phone numbers written with
// other spacing, account numbers, references, addresses, money composites
// and noise), then times collect_spans, apply_redaction and surviving_values
// on the redacted text, and reports the peak resident memory. The same runs
// at twice and four times the document size show how the cost grows.
// Times are CPU time of the one thread doing the work, medians of several
// runs, each on a cold matcher cache.
// Output: one figure a line, 'name: value unit'.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/matcher.h"
#include "engine/splice.h"
#include "platform/unicode.h"

namespace {

constexpr std::size_t kValues = 1000;
constexpr int kRuns = 5;

const char* const kFirst[] = {"Mira",  "Jonah", "Sam",   "Priya", "Lachlan", "Aiko",  "Tomas",
                              "Hana",  "Oliver", "Zoe",  "Mateo", "Ruby",    "Ethan", "Isla",
                              "Kai",   "Leila", "Noah",  "Freya", "Arjun",   "Chloe", "Felix",
                              "Nadia", "Hugo",  "Esme",  "Rafael", "Tara",   "Declan", "Mei",
                              "Jasper", "Anika"};
const char* const kLast[] = {
    "Tollan",  "Vale",    "Ortiz",   "Nguyen",  "Okafor",  "Lindqvist", "Moretti", "Haddad",
    "Kowalski", "Brennan", "Sato",    "Fairlie", "Achebe",  "Castell",   "Dunmore", "Everly",
    "Galloway", "Hartigan", "Iverson", "Jardine", "Kearsley", "Lowther",  "Marchetti", "Northcote",
    "Oakhurst", "Pemberton", "Quintal", "Ravensworth", "Stirling", "Thorncroft", "Umbers",
    "Varga",   "Whitlock", "Yarrow",  "Zeller",  "Abernethy", "Bellamy", "Carrick", "Dalgety",
    "Emsworth"};
const char* const kStreets[] = {"Wattle Grove", "Banksia Street", "Jacaranda Avenue",
                                "Ironbark Road", "Bottlebrush Lane", "Kurrajong Parade"};
const char* const kSuburbs[] = {"Parramatta NSW 2150", "Fitzroy VIC 3065", "Paddington QLD 4064",
                                "Subiaco WA 6008", "Norwood SA 5067", "Sandy Bay TAS 7005"};
const char* const kOrgWords[] = {"Holdings Pty Ltd", "Family Trust", "Advisory Pty Ltd",
                                 "Investments Pty Ltd", "Superannuation Fund", "Partners"};

struct Value {
  std::string proposed;  // as the detector proposes it
  std::string written;   // as the statement writes it
  std::string type;
};

std::vector<Value> make_values(std::mt19937& rng) {
  std::vector<Value> v;
  auto pick = [&](const auto& arr) { return std::string(arr[rng() % std::size(arr)]); };
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    if (s[0] == '0') s[0] = '7';
    return s;
  };
  for (std::size_t i = 0; v.size() < kValues; ++i) {
    switch (i % 10) {
      case 0:
      case 1:
      case 2: {  // a person: unique first-last pairs
        std::string name = std::string(kFirst[i % std::size(kFirst)]) + " " +
                           kLast[(i / std::size(kFirst)) % std::size(kLast)] +
                           (i >= std::size(kFirst) * std::size(kLast) ? "-" + digits(2) : "");
        v.push_back({name, name, "PERSON"});
        break;
      }
      case 3: {
        std::string org = pick(kLast) + " " + pick(kLast) + " " + pick(kOrgWords);
        v.push_back({org, org, "ORGANIZATION"});
        break;
      }
      case 4: {
        std::string mail = "client" + std::to_string(i) + "." + pick(kLast) + "@example.com";
        v.push_back({"mailto:" + mail, mail, "EMAIL"});
        break;
      }
      case 5: {  // proposed glued, written spaced
        std::string d = "04" + digits(8);
        v.push_back({d, d.substr(0, 4) + " " + d.substr(4, 3) + " " + d.substr(7), "PHONE_NUMBER"});
        break;
      }
      case 6: {
        std::string acct = digits(9);
        v.push_back({acct, i % 20 == 6 ? acct.substr(0, 5) + " " + acct.substr(5) : acct,
                     "BANK_ACCOUNT"});
        break;
      }
      case 7: {
        std::string ref = "REF-" + digits(4) + "-" + digits(4);
        v.push_back({ref, ref, "PII"});
        break;
      }
      case 8: {
        std::string addr = std::to_string(1 + rng() % 300) + " " + pick(kStreets) + ", " + pick(kSuburbs);
        v.push_back({addr, addr, "STREET_ADDRESS"});
        break;
      }
      default: {  // a money composite, or noise
        if (i % 20 == 9) {
          std::string acct = digits(8);
          v.push_back({"Acct " + acct + " $" + std::to_string(rng() % 9000) + ".00 CR",
                       "Acct " + acct, "BANK_ACCOUNT"});
        } else {
          const char* noise[] = {"N/A", "Yes", "NSW", "Australian Taxation Office", "$12.50"};
          std::string n = noise[(i / 10) % 5];
          v.push_back({n, n, n == "NSW" ? "STATE" : n == "Australian Taxation Office" ? "ORGANIZATION" : "PII"});
        }
      }
    }
  }
  return v;
}

// About `bytes` of statement text in which every value appears several times.
std::string make_statement(const std::vector<Value>& values, std::size_t bytes, std::mt19937& rng) {
  std::string doc = "# Statement of account\n\nPrepared by Northwind Trustee Services Limited\n\n";
  char buf[512];
  int day = 1, line = 0;
  auto val = [&]() -> const Value& { return values[rng() % values.size()]; };
  auto person = [&]() -> const Value& { return values[(rng() % (values.size() / 10)) * 10]; };
  auto money = [&] {
    std::snprintf(buf, sizeof buf, "$%u,%03u.%02u", static_cast<unsigned>(rng() % 90),
                  static_cast<unsigned>(rng() % 1000), static_cast<unsigned>(rng() % 100));
    return std::string(buf);
  };
  while (doc.size() < bytes) {
    const std::string date = std::to_string(1 + day % 28) + "/" + std::to_string(1 + day / 28 % 12) + "/2026";
    ++day;
    std::string l;
    switch (line++ % 8) {
      case 0:
        l = "| " + date + " | Transfer to " + val().written + " | " + money() + " |  | " + money() + " |";
        break;
      case 1:
        l = "| " + date + " | Payment " + val().written + " ref " + val().written + " | " + money() +
            " |  | " + money() + " |";
        break;
      case 2:
        l = "| " + date + " | Interest |  | $18.42 | " + money() + " |";
        break;
      case 3:
        l = "Contact " + val().written + " on " + val().written + " or " + val().written + ".";
        break;
      case 4: {
        const Value& p = person();
        const std::string last = p.written.substr(p.written.find(' ') + 1);
        l = "Dear " + last + ", your adviser wrote about " + val().written + " (see page " +
            std::to_string(line / 30 + 1) + ").";
        break;
      }
      case 5:
        l = "| " + date + " | Distribution " + val().written + " | | " + money() + " | " + money() + " |";
        break;
      case 6:
        l = "Beneficiaries: " + person().written + "<br>" + person().written +
            ", units 1,234.5678 @ $1.0250";
        break;
      default:
        l = "Page " + std::to_string(line / 30 + 1) + " of the statement. Opening balance " + money() +
            ", closing balance " + money() + ".";
    }
    doc += l;
    doc += '\n';
  }
  return doc;
}

// CPU time of this thread, so that other work on the machine does not count.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double peak_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void run_scale(int scale, const std::vector<Value>& values, std::size_t base_bytes) {
  std::mt19937 rng(42);
  const std::string doc8 = make_statement(values, base_bytes * scale, rng);
  const std::u32string text = platform::to_u32(doc8);
  engine::RawProposals raw(1);
  raw[0].items.emplace();
  for (const Value& v : values) raw[0].items->push_back({v.proposed, v.type});

  std::vector<double> t_collect, t_apply, t_survive;
  engine::Redaction red;
  std::size_t spans = 0, survivors = 0;
  // The first run pays for memory fresh from the system, which a service
  // that has already redacted a document does not; it is not counted.
  for (int r = -1; r < kRuns; ++r) {
    engine::forget_document();
    double t0 = cpu_ms();
    engine::Collected c = engine::collect_spans(raw, text);
    t_collect.push_back(cpu_ms() - t0);
    spans = c.spans.size();

    engine::forget_document();
    t0 = cpu_ms();
    red = engine::apply_redaction(raw, text);
    t_apply.push_back(cpu_ms() - t0);

    engine::forget_document();
    t0 = cpu_ms();
    std::vector<std::string> left = engine::surviving_values(red.per_value, red.text);
    t_survive.push_back(cpu_ms() - t0);
    if (r < 0) {
      t_collect.clear();
      t_apply.clear();
      t_survive.clear();
    }
    survivors = left.size();
  }
  engine::forget_document();
  const std::string x = "_" + std::to_string(scale) + "x";
  const double c = median(t_collect), a = median(t_apply), s = median(t_survive);
  std::printf("document%s: %.1f KB\n", x.c_str(), static_cast<double>(doc8.size()) / 1024.0);
  std::printf("proposals%s: %zu values\n", x.c_str(), values.size());
  std::printf("spans%s: %zu spans\n", x.c_str(), spans);
  std::printf("collect_spans%s: %.1f ms\n", x.c_str(), c);
  std::printf("apply_redaction%s: %.1f ms\n", x.c_str(), a);
  std::printf("surviving_values%s: %.1f ms\n", x.c_str(), s);
  std::printf("survivors%s: %zu values\n", x.c_str(), survivors);
  std::printf("total%s: %.1f ms\n", x.c_str(), c + a + s);
  std::printf("peak_memory%s: %.1f MB\n", x.c_str(), peak_mb());
  std::fflush(stdout);
}

}  // namespace

int main() {
  std::mt19937 rng(7);
  const std::vector<Value> values = make_values(rng);
  constexpr std::size_t kBase = 430 * 1024;
  // Each size runs in a process of its own, so that its figures and its peak
  // memory do not depend on what the heap kept from the size before.
  for (int scale : {1, 2, 4}) {
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      run_scale(scale, values, kBase);
      std::_Exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
