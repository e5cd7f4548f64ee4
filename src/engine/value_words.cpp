/*
 * Supplies the word sets that sort a word or short phrase into kinds such as titles, months,
 * street words, places and given names. Each accessor returns a reference to its own
 * function-local static set, and none calls another accessor, so they can be called first in any
 * order and the references stay good until the program ends. make_set builds the sets that are
 * plain literals; common() parses the shipped text, while places() and name_places() ask ICU for
 * English names and then add entries by hand. Lookups are exact, so a caller has to fold case
 * first. One word may stand in several sets, so a hit says what a word can be, not what it is.
 */
#include "engine/value_words.h"

#include <memory>
#include <string>

#include <unicode/locid.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/tznames.h>

#include "platform/unicode.h"

namespace engine {

// The shipped word list, built into the program (common_words_data.cpp).
extern const char* const kCommonWordsText;

namespace words {
namespace {

// Copies each view into a string the set owns. Repeated entries collapse into one, so a word
// listed under two headings, as 'yours' is in never_name(), does no harm.
WordSet make_set(std::initializer_list<std::u32string_view> list) {
  WordSet s;
  // The string constructor that takes a view is explicit, so emplace builds the element in place
  // where insert(w) would not compile.
  for (auto w : list) s.emplace(w);
  return s;
}

// Goes from ICU's UTF-16 through UTF-8 to UTF-32 and folds the case last, so the entry has the
// same form as the literals. A name of several words stays one entry: 'Viet Nam' becomes 'viet
// nam' and is found only by that whole phrase, not by 'viet'.
void add_lower(WordSet& set, const icu::UnicodeString& name) {
  std::string u8;
  name.toUTF8String(u8);
  set.insert(platform::lower(platform::to_u32(u8)));
}

// Every country by its English name ('United Kingdom', 'Viet Nam').
void add_countries(WordSet& set) {
  // ICU's array of country codes ends with a null pointer, which is the loop's only stop. The
  // array belongs to ICU and must not be freed.
  for (const char* const* c = icu::Locale::getISOCountries(); *c; ++c) {
    icu::UnicodeString name;
    // The empty language makes a locale of the country alone. Asking for the name in English keeps
    // the set the same whatever the default locale of the machine is.
    icu::Locale("", *c).getDisplayCountry(icu::Locale::getEnglish(), name);
    add_lower(set, name);
  }
}

}  // namespace

const WordSet& common() {
  // The lambda runs once, when control first reaches this line; a thread that arrives meanwhile
  // waits until the set is complete. Since the set is const afterwards, readers need no lock.
  static const WordSet s = [] {
    WordSet out;
    // The view reads up to the terminating null and copies nothing. Each line below is a slice of
    // the same text, and to_u32 makes the separate string that goes into the set.
    std::string_view all(kCommonWordsText);
    while (!all.empty()) {
      const std::size_t nl = all.find('\n');
      std::string_view line = all.substr(0, nl);
      // A last line without a newline gives npos, and the rest must then become empty to end the
      // loop. Without this test npos + 1 would wrap to 0 and the same line would be read for ever.
      // For 'cat\ndog' the first pass takes 'cat' and leaves 'dog'; the second takes 'dog' and
      // leaves nothing.
      all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
      // Blank lines and notes are skipped; a '#' marks a note only as the first character. Other
      // lines go in as they stand, with no case folding, so the text itself has to be in lower
      // case.
      if (line.empty() || line[0] == '#') continue;
      out.insert(platform::to_u32(line));
    }
    // Weekdays and months with their short forms, added whether or not the shipped text has them.
    // months() and date_words() spell out their own copies, so an entry changed here does not
    // change there.
    for (auto w : {U"monday", U"tuesday", U"wednesday", U"thursday", U"friday", U"saturday",
                   U"sunday", U"january", U"february", U"march", U"april", U"may", U"june",
                   U"july", U"august", U"september", U"october", U"november", U"december",
                   U"mon", U"tue", U"tues", U"wed", U"thu", U"thur", U"thurs", U"fri", U"sat",
                   U"sun", U"jan", U"feb", U"mar", U"apr", U"jun", U"jul", U"aug", U"sep",
                   U"sept", U"oct", U"nov", U"dec"})
      out.insert(w);
    // Words of logs and software that the list lacks.
    for (auto w : {U"linux", U"windows", U"macos", U"android", U"ios", U"ubuntu", U"debian",
                   U"x86_64", U"amd64", U"arm64", U"aarch64", U"i386", U"i686", U"http", U"https",
                   U"mozilla", U"chrome", U"chromium", U"safari", U"firefox", U"gecko", U"khtml",
                   U"applewebkit", U"webkit", U"edge", U"iphone", U"ipad", U"intel", U"nginx",
                   U"apache", U"localhost", U"utc", U"gmt", U"aest", U"aedt", U"json", U"api",
                   U"url", U"pdf", U"info", U"warn", U"debug", U"error", U"trace", U"fatal", U"html",
                   U"postscript", U"xml", U"css", U"javascript", U"python", U"java", U"github",
                   U"gitlab", U"docker", U"kubernetes", U"postgres", U"mysql", U"redis"})
      out.insert(w);
    // Returning the local set by name moves or elides it, so the large table is not copied into
    // the static.
    return out;
  }();
  return s;
}

// Words that never name a person. A name such as 'Will' or 'May' is a word
// of this list too; such a name is still kept where the tagger takes it
// together with a surname, since only words at a proposal's ends are cut.
const WordSet& never_name() {
  // Entries are single words, so a phrase has to be looked up word by word. The contractions are
  // spelled with the plain ASCII apostrophe: "i'll" with a typographic apostrophe finds nothing
  // unless the caller replaces it first.
  static const WordSet s = make_set({
      // pronouns and determiners
      U"i", U"me", U"my", U"mine", U"myself", U"you", U"your", U"yours", U"yourself",
      U"he", U"him", U"his", U"himself", U"she", U"her", U"hers", U"herself", U"it", U"its",
      U"itself", U"we", U"us", U"our", U"ours", U"ourselves", U"they", U"them", U"their",
      U"theirs", U"themselves", U"who", U"whom", U"whose", U"which", U"what", U"this",
      U"that", U"these", U"those", U"a", U"an", U"the", U"some", U"any", U"each", U"every",
      U"all", U"both", U"no", U"none", U"another", U"other", U"there", U"here",
      // prepositions and conjunctions
      U"in", U"on", U"at", U"of", U"for", U"to", U"from", U"by", U"with", U"about", U"into",
      U"onto", U"over", U"under", U"after", U"before", U"between", U"through", U"during",
      U"without", U"within", U"upon", U"per", U"via", U"and", U"or", U"but", U"nor", U"so",
      U"yet", U"if", U"because", U"as", U"than", U"then", U"while", U"when", U"where",
      U"whether", U"not",
      // auxiliaries and the verbs of letters
      U"is", U"are", U"was", U"were", U"be", U"been", U"being", U"am", U"do", U"does",
      U"did", U"done", U"have", U"has", U"had", U"would", U"shall", U"should", U"can",
      U"could", U"might", U"must", U"let", U"said", U"says", U"say", U"see", U"get",
      U"got", U"please", U"thank", U"thanks", U"call", U"called", U"told", U"asked",
      U"sent", U"wrote", U"writes", U"received",
      // salutations and closings
      U"dear", U"hi", U"hello", U"hey", U"cheers", U"regards", U"kind", U"sincerely",
      U"faithfully", U"best", U"wishes", U"warm", U"warmest", U"truly", U"respectfully",
      U"yours", U"morning", U"afternoon", U"evening", U"team",
      // e-mail headers and form labels
      U"subject", U"re", U"fw", U"fwd", U"cc", U"bcc", U"date", U"original", U"message",
      U"forwarded", U"attachment", U"attachments", U"reply", U"section", U"part", U"page",
      U"results", U"result", U"details", U"detail", U"name", U"names", U"surname",
      U"address", U"phone", U"email", U"mobile", U"signature", U"signed", U"total",
      U"amount", U"balance", U"description", U"reference", U"number", U"account", U"policy",
      U"policyholder", U"claim", U"summary", U"notes", U"note", U"yes", U"ok", U"okay",
      U"today", U"tomorrow", U"yesterday", U"week", U"month", U"year", U"fax", U"tel",
      U"company", U"employer", U"payer", U"issuer", U"therefore", U"however", U"ph", U"mob",
      U"i'll", U"i'm", U"i've", U"i'd", U"you're", U"you'll", U"we're", U"we'll", U"it's",
      U"that's", U"there's", U"don't", U"can't", U"won't", U"didn't", U"isn't", U"let's",
      // the words of legal drafting
      U"hereunder", U"hereinafter", U"herein", U"hereby", U"hereof", U"hereto", U"thereof",
      U"therein", U"thereto", U"whereas", U"whereby", U"notwithstanding", U"provided"});
  return s;
}

const WordSet& titles() {
  // Titles are stored without a full stop, so 'Dr.' must lose its dot before the lookup. 'dr' is
  // in street_words() too, and only the words around it can tell a doctor from a drive.
  static const WordSet s = make_set({U"mr", U"mrs", U"ms", U"miss", U"mx", U"dr", U"prof",
                                     U"professor", U"sir", U"dame", U"rev", U"madam",
                                     U"master", U"lady", U"lord", U"rep", U"sen", U"gov", U"atty",
                                     U"hon"});
  return s;
}

// Roles and kin written before a name like a title ('Coach Victor Ramirez',
// 'Custodian Marcus De La Roche', 'Aunty Mere'): a cue, and no part of the name.
const WordSet& roles() {
  // Several entries are shared with other sets: 'hon' is also a title, and 'attn', 'father',
  // 'uncle', 'director' and 'tenant' are also in name_cues(). Taking such a word out here
  // therefore leaves it active there.
  static const WordSet s = make_set({
      U"coach", U"captain", U"sergeant", U"constable", U"detective", U"inspector", U"officer",
      U"nurse", U"doctor", U"judge", U"justice", U"magistrate", U"senator", U"minister",
      U"councillor", U"mayor", U"reverend", U"pastor", U"father", U"sister", U"brother", U"aunty",
      U"auntie", U"uncle", U"nan", U"nana", U"pc", U"sgt", U"det", U"insp", U"cllr", U"hon",
      U"custodian", U"treasurer", U"secretary", U"manager", U"director", U"coordinator",
      U"principal", U"teacher", U"chair", U"chairperson", U"president", U"buyer", U"attn",
      U"governor", U"premier", U"commissioner", U"superintendent", U"registrar", U"solicitor",
      U"barrister", U"counsel", U"agent", U"adviser", U"advisor", U"consultant", U"physio",
      U"midwife", U"paramedic", U"caseworker", U"supervisor", U"landlord", U"tenant"});
  return s;
}

// Words right before a name that show it is one (the last word before it).
const WordSet& name_cues() {
  // The accented entries use the single code point U+00E9. The same letter written as 'e' with a
  // combining accent does not match, so decomposed text needs composing first. 'c/o' keeps its
  // slash and is found only if the caller's word splitting keeps it too.
  static const WordSet s = make_set({
      // greetings
      U"dear", U"hi", U"hello", U"hey", U"thanks", U"thank", U"cheers", U"love",
      U"congratulations", U"congrats",
      // labels of forms
      U"name", U"names", U"surname", U"given", U"holder", U"payee", U"spouse", U"client",
      U"patient", U"employee", U"applicant", U"insured", U"policyholder", U"attn",
      U"attention", U"contact", U"beneficiary", U"nominee", U"tenant", U"landlord",
      U"borrower", U"guarantor", U"director", U"witness", U"signed", U"taxpayer",
      U"member", U"customer", U"recipient", U"sender", U"author", U"owner", U"executor",
      U"trustee", U"cardholder", U"resident", U"parent", U"student", U"candidate",
      // relations
      U"husband", U"wife", U"partner", U"son", U"daughter", U"mother", U"father", U"mum",
      U"mom", U"dad", U"brother", U"sister", U"child", U"baby", U"grandson",
      U"granddaughter", U"grandmother", U"grandfather", U"nan", U"aunt", U"uncle",
      U"niece", U"nephew", U"cousin", U"friend", U"colleague", U"boss", U"fianc\u00e9",
      U"fianc\u00e9e", U"boyfriend", U"girlfriend", U"carer", U"guardian",
      U"c/o"});
  return s;
}

// Closing lines that put a sign-off name on the line after.
const WordSet& closings() {
  // Phrases are broken into their words: 'Thank you' is here as 'thank' and 'you', 'Best wishes'
  // as 'best' and 'wishes'. A hit on one word, above all on 'you', is therefore weak evidence
  // until the rest of the line has been looked at.
  static const WordSet s = make_set({U"regards", U"thanks", U"cheers", U"sincerely",
                                     U"faithfully", U"wishes", U"best", U"yours", U"love",
                                     U"truly", U"respectfully", U"thank", U"you"});
  return s;
}

// Holds more than kinds of street: the words for a part of a building ('unit', 'level', 'suite'),
// those of postal boxes ('po', 'box', 'gpo') and the state abbreviations of states() are here as
// well. Entries such as 'hill', 'lane', 'glen' and 'chase' are also in word_names(), so one hit
// does not make an address.
const WordSet& street_words() {
  static const WordSet s = make_set({
      U"street", U"st", U"road", U"rd", U"avenue", U"ave", U"av", U"drive", U"dr", U"court",
      U"ct", U"crescent", U"cres", U"cr", U"place", U"pl", U"lane", U"ln", U"way", U"parade",
      U"pde", U"highway", U"hwy", U"boulevard", U"blvd", U"terrace", U"tce", U"close",
      U"cl", U"circuit", U"cct", U"grove", U"gr", U"gve", U"square", U"sq", U"esplanade",
      U"esp", U"parkway", U"pkwy", U"track", U"trail", U"walk", U"rise", U"row", U"mews",
      U"gardens", U"gdns", U"view", U"vista", U"loop", U"bend", U"glen", U"heights",
      U"hts", U"ridge", U"promenade", U"prom", U"alley", U"circle", U"cir", U"quay",
      U"wharf", U"strand", U"mall", U"plaza", U"green", U"common", U"chase", U"end",
      U"gate", U"hill", U"park", U"point", U"retreat", U"brace", U"boulevarde", U"access",
      U"unit", U"level", U"lot", U"flat", U"suite", U"apartment", U"apt", U"box", U"gpo",
      U"bag", U"rmb", U"rsd", U"po", U"nsw", U"vic", U"qld", U"sa", U"wa", U"tas", U"nt",
      U"act"});
  return s;
}

const WordSet& months() {
  // 'may' serves as both the full and the short form. 'april', 'may', 'june' and 'august' are in
  // word_names() too, so a caller that looks for dates needs something besides the word, such as a
  // number next to it.
  static const WordSet s = make_set({U"january", U"february", U"march", U"april", U"may",
                                     U"june", U"july", U"august", U"september", U"october",
                                     U"november", U"december", U"jan", U"feb", U"mar", U"apr",
                                     U"jun", U"jul", U"aug", U"sep", U"sept", U"oct", U"nov",
                                     U"dec"});
  return s;
}

// Words a written date may hold besides its month ('the 5th day of February').
const WordSet& date_words() {
  // Neither months nor numbers are here. In 'the 5th day of February' the words 'the', 'day' and
  // 'of' are found in this set and 'february' in months(), while '5th' is in neither and has to be
  // recognised by its digits.
  static const WordSet s = make_set({U"the", U"day", U"of", U"in", U"year", U"on", U"born",
                                     U"dob", U"monday", U"tuesday", U"wednesday", U"thursday",
                                     U"friday", U"saturday", U"sunday", U"mon", U"tue", U"tues",
                                     U"wed", U"thu", U"thur", U"thurs", U"fri", U"sat", U"sun"});
  return s;
}

// Each form is one word without dots, so 'Pty Ltd' takes two lookups and 'Inc.' must lose its dot.
// 'sa' is also a state abbreviation in states(), so that ending alone does not settle that a
// company is meant.
const WordSet& legal_forms() {
  static const WordSet s = make_set({U"pty", U"ltd", U"limited", U"inc", U"llc", U"plc", U"corp",
                                     U"corporation", U"co", U"llp", U"gmbh", U"ag", U"sa",
                                     U"nl", U"incorporated", U"company", U"trust", U"group",
                                     U"holdings", U"partners", U"associates"});
  return s;
}


// Countries (ICU's English display names and their codes' common short
// forms), the cities of the time zone database, and Australia's capitals and
// large towns that no time zone is named after.
const WordSet& places() {
  // Joins three sources into one set. The country names go in before the time zone data is asked
  // for, so they are present even if that step fails.
  static const WordSet s = [] {
    WordSet out;
    add_countries(out);
    // ICU reports errors through this variable and not by exceptions. It has to start as
    // U_ZERO_ERROR, and a call given a status that already holds a failure does nothing, so one
    // variable can serve both factory calls.
    UErrorCode status = U_ZERO_ERROR;
    // Both factory functions hand over ownership of what they return, and the unique_ptrs release
    // it when the lambda ends. Only the lower-case copies in the set outlive it.
    std::unique_ptr<icu::TimeZoneNames> names(icu::TimeZoneNames::createInstance(icu::Locale::getEnglish(), status));
    std::unique_ptr<icu::StringEnumeration> zones(icu::TimeZone::createEnumeration(status));
    // If either object could not be made, the zone cities are left out and the set still gets its
    // countries and the entries below. A lookup of a zone city then simply misses; no error
    // reaches the caller.
    if (U_SUCCESS(status) && names && zones) {
      // The string behind id belongs to the enumeration and is good only until the next snext, so
      // it is used within the same pass. A null pointer marks the end of the list.
      while (const icu::UnicodeString* id = zones->snext(status)) {
        if (U_FAILURE(status)) break;
        icu::UnicodeString city;
        // Turns a zone identifier into the city it is named after: 'Australia/Sydney' gives
        // 'Sydney', which is stored as 'sydney'.
        names->getExemplarLocationName(*id, city);
        // Zones that stand for no city, such as 'Etc/GMT', leave the string empty. Without the
        // test an empty word would enter the set and match empty input.
        if (!city.isEmpty()) add_lower(out, city);
      }
    }
    // Phrases such as 'gold coast' and 'new york' need a lookup with the words joined by one
    // space. 'us' is also the pronoun in never_name(): lower case loses the difference, so the
    // caller has to decide from the original spelling.
    for (auto w : {U"canberra", U"newcastle", U"wollongong", U"geelong", U"townsville",
                   U"cairns", U"toowoomba", U"ballarat", U"bendigo", U"launceston",
                   U"mackay", U"rockhampton", U"bunbury", U"gold coast", U"sunshine coast",
                   U"usa", U"uk", U"us", U"europe", U"asia", U"africa", U"america",
                   U"oceania", U"england", U"scotland", U"wales", U"new york", U"california",
                   U"texas", U"washington", U"ontario", U"quebec"})
      out.insert(w);
    return out;
  }();
  return s;
}

// Countries and the large cities that stand alone in news and letters far
// more often than as anyone's name; the time zone database's many small
// places ('Mendoza', 'Hamilton') are surnames too often to count here.
const WordSet& name_places() {
  // Builds its own copy of the country names and takes nothing from places(), so neither set has
  // to exist before the other. The zone cities are left out, and a city counts here only if it is
  // written in the list below.
  static const WordSet s = [] {
    WordSet out;
    add_countries(out);
    // Languages, which name peoples too ('English', 'Igbo', 'Yoruba').
    for (const char* const* c = icu::Locale::getISOLanguages(); *c; ++c) {
      icu::UnicodeString name;
      // A locale made from the language code alone gives the plain language name, with no country
      // or script added to it.
      icu::Locale(*c).getDisplayLanguage(icu::Locale::getEnglish(), name);
      // Keeps names of four or more UTF-16 units: 'Igbo' goes in and 'Ewe' does not. The limit
      // also drops the two- and three-letter codes that ICU gives back when it has no English name
      // for a language.
      if (name.length() > 3) add_lower(out, name);
    }
    // This list is kept apart from the one in places(). A town added there is not known here until
    // it is added here too, and 'us', which places() has, is left out of this one.
    for (auto w : {U"sydney", U"melbourne", U"brisbane", U"perth", U"adelaide", U"hobart",
                   U"canberra", U"darwin", U"london", U"paris", U"tokyo", U"beijing",
                   U"shanghai", U"delhi", U"mumbai", U"singapore", U"new york", U"los angeles",
                   U"chicago", U"toronto", U"vancouver", U"auckland", U"wellington", U"dublin",
                   U"berlin", U"rome", U"madrid", U"moscow", U"dubai", U"jakarta", U"bangkok",
                   U"manila", U"seoul", U"hong kong", U"washington", U"ottawa", U"geneva",
                   U"brussels", U"europe", U"asia", U"africa", U"america", U"usa", U"uk",
                   U"england", U"scotland", U"wales", U"queensland", U"victoria", U"tasmania",
                   U"houston", U"dallas", U"boston", U"seattle", U"miami", U"denver", U"atlanta",
                   U"phoenix", U"detroit", U"philadelphia", U"townsville", U"cairns", U"geelong",
                   U"newcastle", U"wollongong", U"toowoomba", U"ballarat", U"bendigo",
                   U"launceston", U"auckland", U"christchurch", U"manchester", U"birmingham",
                   U"liverpool", U"glasgow", U"edinburgh", U"cardiff", U"belfast", U"montreal",
                   U"calgary", U"hanoi", U"karachi", U"lagos", U"nairobi", U"cairo", U"istanbul"})
      out.insert(w);
    return out;
  }();
  return s;
}

// Given names that are also English words. Written with a capital inside a
// sentence, or beside a surname, they are names.
const WordSet& word_names() {
  // The entries have lost their capitals, so a caller must test for the capital in the original
  // text before it folds the case. Many are in other sets as well: 'may' is also a month and a
  // clause word, and 'ward' is also a public noun.
  static const WordSet s = make_set({
      U"frank", U"grant", U"rose", U"june", U"autumn", U"summer", U"hope", U"bill", U"will",
      U"mark", U"may", U"grace", U"faith", U"victor", U"dawn", U"joy", U"sunny", U"april",
      U"august", U"amber", U"ruby", U"pearl", U"ivy", U"holly", U"daisy", U"lily", U"iris",
      U"violet", U"heather", U"jasmine", U"olive", U"hazel", U"ginger", U"honey", U"crystal",
      U"destiny", U"harmony", U"melody", U"patience", U"prudence", U"charity", U"mercy",
      U"constance", U"felicity", U"verity", U"sky", U"river", U"storm", U"winter", U"forest",
      U"stone", U"jack", U"jay", U"drew", U"gene", U"guy", U"pat", U"sue", U"bob", U"rob",
      U"ray", U"art", U"dean", U"earl", U"duke", U"king", U"prince", U"rusty", U"buck",
      U"chase", U"chip", U"clay", U"cliff", U"colt", U"dale", U"glen", U"heath", U"hunter",
      U"lance", U"miles", U"nick", U"rex", U"rocky", U"rod", U"wade", U"ward", U"don",
      U"ernest", U"basil", U"bud", U"carol", U"penny", U"peg", U"kitty", U"misty", U"brook",
      U"robin", U"wren", U"jewel", U"precious", U"star", U"bliss", U"blossom", U"cherry",
      U"candy", U"paddy", U"mere", U"sandy", U"rusty", U"skip", U"sonny", U"bunny", U"angel",
      U"marina", U"liberty", U"trinity", U"journey", U"royal", U"ace", U"hero", U"noble",
      U"young", U"baker", U"cook", U"smith", U"miller", U"hunter", U"carter", U"mason",
      U"porter", U"turner", U"walker", U"wood", U"hill", U"bell", U"price", U"lane", U"snow",
      U"frost", U"bishop", U"fox", U"wolf", U"lamb", U"swift", U"gold", U"steel", U"sharp",
      U"little", U"long", U"short", U"brown", U"white", U"black", U"green", U"gray", U"grey"});
  return s;
}

const WordSet& particles() {
  // A compound particle is looked up one word at a time: 'De La Roche' gives hits for 'de' and
  // 'la'. Some entries are ordinary words too ('do' is also in never_name()), so a particle by
  // itself does not show a name.
  static const WordSet s = make_set({U"van", U"von", U"de", U"der", U"den", U"da", U"di", U"du",
                                     U"la", U"le", U"del", U"della", U"des", U"bin", U"binti",
                                     U"al", U"el", U"ten", U"ter", U"dos", U"das", U"do"});
  return s;
}

// The kinds of street written in full, which end a street's name.
const WordSet& thoroughfares() {
  // A stricter choice from street_words(), which has each of these words as well. 'st', 'unit' and
  // 'hill' are found there but not here, so this set suits a test where an abbreviation or a mere
  // part of an address must not count.
  static const WordSet s = make_set({U"street", U"road", U"avenue", U"drive", U"court",
                                     U"crescent", U"place", U"lane", U"parade", U"highway",
                                     U"terrace", U"close", U"circuit", U"boulevard", U"grove",
                                     U"esplanade", U"promenade", U"square", U"way"});
  return s;
}

const WordSet& public_nouns() {
  // Forms are matched exactly, with no handling of plurals: 'service' is here, while 'services' is
  // in org_nouns(). 'hospital', 'department', 'council' and 'university' are in both sets.
  static const WordSet s = make_set({U"hospital", U"department", U"council", U"university",
                                     U"school", U"college", U"ministry", U"police", U"court",
                                     U"tribunal", U"commission", U"authority", U"office",
                                     U"parliament", U"government", U"library", U"museum",
                                     U"service", U"unit", U"ward", U"division", U"hospice",
                                     U"church", U"parish", U"payment",
                                     U"allowance", U"ombudsman"});
  return s;
}

const WordSet& clause_words() {
  // Words that mark running text more than a title or heading. 'will' and 'may' are given names in
  // word_names() as well, so a hit on one of them needs its capital or its neighbours to decide.
  static const WordSet s = make_set({U"this", U"that", U"these", U"those", U"but", U"not", U"including", U"if", U"is", U"are",
                                     U"was", U"were", U"will", U"would", U"shall", U"may",
                                     U"must", U"without", U"whether"});
  return s;
}

const WordSet& states() {
  // The same eight abbreviations are written out again in street_words(), so a change here has to
  // be repeated there to keep the two in step. 'act' is also an everyday verb once the capitals
  // are gone.
  static const WordSet s = make_set({U"nsw", U"vic", U"qld", U"sa", U"wa", U"tas", U"nt", U"act"});
  return s;
}

// The words that name a trade or a practice: an organisation named by
// ordinary words with one of them ('Coastal Medical Centre', 'Sunrise
// Consulting') is one; without ('Claims Officer') it is a role or a heading.
const WordSet& org_nouns() {
  // Spelling variants have entries of their own, such as 'centre' and 'center' or 'cafe' with and
  // without the accent, because nothing is normalised here. 'co-op' is found only if the hyphen
  // survives word splitting. A pair such as 'real estate' is stored as two single words.
  static const WordSet s = make_set({
      U"centre", U"center", U"clinic", U"lawyers", U"legal", U"solicitors", U"consulting",
      U"consultants", U"practice", U"services", U"solutions", U"accounting", U"accountants",
      U"plumbing", U"electrical", U"builders", U"building", U"construction", U"motors",
      U"dental", U"pharmacy", U"chemist", U"physio", U"physiotherapy", U"surgery",
      U"studio", U"studios", U"cafe", U"caf\u00e9", U"bakery", U"store", U"stores", U"shop",
      U"agency", U"realty", U"real", U"properties", U"property", U"transport", U"logistics",
      U"engineering", U"design", U"media", U"marketing", U"financial", U"finance",
      U"advisory", U"advisers", U"advisors", U"investments", U"capital", U"ventures",
      U"foods", U"farm", U"farms", U"nursery", U"academy", U"childcare", U"kindergarten",
      U"medical", U"health", U"healthcare", U"veterinary", U"vet", U"hair", U"salon",
      U"landscaping", U"cleaning", U"removals", U"automotive", U"mechanical", U"imports",
      U"exports", U"trading", U"enterprises", U"industries", U"restaurant", U"bar", U"hotel",
      U"motel", U"lodge", U"estate", U"estates", U"homes", U"developments",
      U"co-op", U"cooperative", U"brothers", U"bros", U"sons",
      U"daughters", U"family", U"partnership", U"hospital", U"bank", U"banking", U"pathology",
      U"labs", U"laboratories", U"radiology", U"department", U"council", U"university",
      U"insurance", U"airlines", U"airways", U"energy", U"telecommunications"});
  return s;
}

}  // namespace words
}  // namespace engine
