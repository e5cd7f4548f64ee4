// The "en_AU" fake-data tables. Compiled from general knowledge of common
// Australian names and places; a name here belongs to no particular person,
// and a suburb's postcode is one that delivers to it.
#include "platform/fake_data_au.h"

namespace platform::fake_au {
namespace {

// Each entry is one word of plain ASCII letters, with no space, hyphen or apostrophe, so
// lower-casing is all it needs before it goes into a user name or mail address. The list is only
// roughly alphabetical: "Olivia" stands before "Oliver", and a last group from "Anh" to "Ana"
// follows "Zoe". A binary search over it would therefore miss names. Order matters for seeded
// draws by index: a name inserted at the top moves "Aaron" from index 0 to 1 and shifts every
// later name with it, so the same seed would then give other people.
constexpr std::string_view kFirstNameData[] = {
    // Given names common across several generations of Australians.
    "Aaron", "Abbey", "Abdul", "Abigail", "Adam", "Adrian", "Aidan", "Aisha", "Alana", "Alex",
    "Alexander", "Alexandra", "Alice", "Alicia", "Alison", "Allan", "Amanda", "Amber", "Amelia", "Amy",
    "Andrea", "Andrew", "Angela", "Angus", "Anita", "Ann", "Anna", "Anne", "Annette", "Anthony",
    "Archie", "Arjun", "Ashley", "Audrey", "Ava", "Barbara", "Barry", "Beau", "Belinda", "Ben",
    "Benjamin", "Bernadette", "Beth", "Beverley", "Bianca", "Blake", "Bradley", "Brendan", "Brett", "Brian",
    "Bridget", "Brittany", "Brodie", "Brooke", "Bruce", "Bryce", "Caitlin", "Callum", "Cameron", "Carl",
    "Carla", "Carmen", "Carol", "Caroline", "Cassandra", "Catherine", "Chantelle", "Charles", "Charlie", "Charlotte",
    "Chelsea", "Chloe", "Chris", "Christine", "Christopher", "Claire", "Colin", "Connor", "Corey", "Courtney",
    "Craig", "Daisy", "Dale", "Damien", "Daniel", "Danielle", "Darren", "David", "Dean", "Deborah",
    "Denise", "Dennis", "Derek", "Diana", "Dianne", "Dimitri", "Dominic", "Donna", "Douglas", "Dylan",
    "Edward", "Eileen", "Elena", "Eli", "Elijah", "Elise", "Eliza", "Elizabeth", "Ella", "Ellie",
    "Emily", "Emma", "Eric", "Erin", "Ethan", "Eva", "Evelyn", "Faith", "Fatima", "Fiona",
    "Frances", "Francesca", "Frank", "Freya", "Gabriel", "Gabrielle", "Gary", "Gemma", "Geoffrey", "George",
    "Georgia", "Gerard", "Gillian", "Glenn", "Gordon", "Grace", "Graham", "Grant", "Gregory", "Hamish",
    "Hannah", "Harper", "Harrison", "Harry", "Harvey", "Hayden", "Hayley", "Heather", "Helen", "Henry",
    "Holly", "Hudson", "Hugh", "Hunter", "Ian", "Imogen", "Isaac", "Isabella", "Isla", "Ivy",
    "Jack", "Jackson", "Jacob", "Jade", "Jake", "James", "Jamie", "Jane", "Janet", "Jarrod",
    "Jasmine", "Jason", "Jayden", "Jeffrey", "Jennifer", "Jenny", "Jeremy", "Jesse", "Jessica", "Joanne",
    "Joel", "John", "Jonathan", "Jordan", "Joseph", "Joshua", "Joyce", "Judith", "Julia", "Julian",
    "Julie", "Justin", "Kaitlyn", "Karen", "Kate", "Katherine", "Kathleen", "Kayla", "Keith", "Kelly",
    "Kenneth", "Kerry", "Kevin", "Kieran", "Kim", "Kirsten", "Kristy", "Kyle", "Lachlan", "Laura",
    "Lauren", "Leah", "Leanne", "Leo", "Leon", "Leonard", "Liam", "Lily", "Linda", "Lindsay",
    "Lisa", "Logan", "Lorraine", "Louise", "Lucas", "Lucy", "Luke", "Lydia", "Madeleine", "Madison",
    "Maria", "Marie", "Mark", "Martin", "Mason", "Matilda", "Matthew", "Maureen", "Max", "Maya",
    "Megan", "Melanie", "Melissa", "Mia", "Michael", "Michelle", "Mitchell", "Mohammed", "Molly", "Monica",
    "Naomi", "Natalie", "Natasha", "Nathan", "Neil", "Nicholas", "Nicole", "Nikita", "Noah", "Olivia",
    "Oliver", "Oscar", "Owen", "Paige", "Pamela", "Patricia", "Patrick", "Paul", "Pauline", "Peter",
    "Philip", "Phoebe", "Priya", "Rachel", "Rebecca", "Renee", "Rhys", "Richard", "Riley", "Robert",
    "Robyn", "Rodney", "Rohan", "Ronald", "Rose", "Ross", "Ruby", "Russell", "Ruth", "Ryan",
    "Samantha", "Samuel", "Sandra", "Sara", "Sarah", "Scarlett", "Scott", "Sean", "Shane", "Shannon",
    "Sharon", "Shaun", "Sienna", "Simon", "Sofia", "Sophie", "Stacey", "Stella", "Stephanie", "Stephen",
    "Steven", "Stuart", "Susan", "Suzanne", "Tahlia", "Tamara", "Tania", "Tara", "Taylor", "Teresa",
    "Terry", "Thomas", "Tiffany", "Timothy", "Toby", "Todd", "Tracey", "Travis", "Trent", "Tristan",
    "Troy", "Tyler", "Valerie", "Vanessa", "Victoria", "Vincent", "Violet", "Warren", "Wayne", "Wendy",
    "William", "Willow", "Xavier", "Yvonne", "Zachary", "Zara", "Zoe", "Anh", "Minh", "Linh",
    "Mei", "Wei", "Jun", "Hiroshi", "Yuki", "Ravi", "Anjali", "Sanjay", "Deepak", "Omar",
    "Layla", "Yusuf", "Giulia", "Marco", "Luca", "Tessa", "Nikos", "Eleni", "Jakub", "Ana",
};

// Unlike the given names, some entries need care when they are reshaped. "O'Brien", "O'Connor" and
// "O'Neill" hold an apostrophe, which cannot stand in a host name, so text built for a web address
// has to drop it. "MacLeod", "McDonald" and "McKenzie" have a capital inside, which is lost for
// good once the name is lower-cased: capitalising the first letter again gives "Mcdonald". Several
// words, such as "James", "Kelly" and "Ryan", are also in the given-name table, so two independent
// draws can produce "James James", and a word alone does not tell which table it came from.
constexpr std::string_view kSurnameData[] = {
    "Abboud", "Ahmed", "Ali", "Anderson", "Armstrong", "Ashby", "Baker", "Barbieri", "Barnes", "Beaumont",
    "Becker", "Bell", "Bennett", "Berg", "Blackwood", "Bruno", "Brennan", "Brown", "Bui", "Burns",
    "Byrne", "Cameron", "Campbell", "Carrington", "Carroll", "Chapman", "Chen", "Cho", "Choi", "Christodoulou",
    "Clarke", "Collins", "Colombo", "Conti", "Cook", "Cooper", "Costa", "Cruz", "Dang", "Davenport",
    "Davis", "Dawson", "Desai", "Dimitriou", "Dixon", "Doyle", "Duffy", "Duncan", "Dunne", "Duong",
    "Edwards", "Ellis", "Ellsworth", "Esposito", "Evans", "Farrell", "Ferguson", "Fernandez", "Ferraro", "Fischer",
    "Fitzgerald", "Fletcher", "Fraser", "Gallagher", "Gallo", "Garcia", "Georgiou", "Giordano", "Gonzalez", "Gordon",
    "Graham", "Grant", "Gray", "Greco", "Green", "Guo", "Gupta", "Haddad", "Hall", "Hamilton",
    "Hanna", "Hansen", "Hargreaves", "Harlow", "Harris", "Hartley", "Harvey", "Henderson", "Hill", "Hoang",
    "Hoffmann", "Hogan", "Holloway", "Holmes", "Horvath", "Huang", "Hudson", "Hughes", "Hunt", "Hussain",
    "Huynh", "Iyer", "Jackson", "James", "Jensen", "Johansson", "Johnson", "Johnston", "Jones", "Joshi",
    "Kang", "Kapoor", "Karam", "Kavanagh", "Kelly", "Kennedy", "Kerr", "Khan", "Khoury", "Kim",
    "King", "Kingsley", "Klein", "Koch", "Kowalski", "Kumar", "Langford", "Larsen", "Lee", "Lewis",
    "Lindsay", "Liu", "Lloyd", "Lockwood", "Lombardi", "Lopez", "Lynch", "MacLeod", "Maher", "Malik",
    "Mancini", "Marino", "Marsden", "Marshall", "Martin", "Martinez", "Mason", "McDonald", "McKenzie", "Mehta",
    "Mercer", "Mitchell", "Moore", "Moretti", "Morgan", "Morris", "Morrison", "Muller", "Munro", "Murphy",
    "Murray", "Nair", "Nasser", "Nguyen", "Nielsen", "Nolan", "Novak", "Nowak", "O'Brien", "O'Connor",
    "O'Neill", "Palmer", "Papadopoulos", "Pappas", "Park", "Patel", "Paterson", "Pearce", "Pemberton", "Pereira",
    "Pham", "Phan", "Phillips", "Pickering", "Power", "Prescott", "Price", "Quinn", "Radcliffe", "Rahman",
    "Rao", "Reddy", "Reid", "Reyes", "Richards", "Richter", "Ricci", "Robertson", "Roberts", "Robinson",
    "Rodriguez", "Rogers", "Romano", "Ross", "Rossi", "Russell", "Russo", "Ryan", "Saleh", "Santoro",
    "Santos", "Schmidt", "Schneider", "Schulz", "Scott", "Shah", "Sharma", "Shaw", "Silva", "Simpson",
    "Sinclair", "Singh", "Smith", "Spencer", "Stanton", "Stevens", "Stewart", "Sullivan", "Sutherland", "Suzuki",
    "Talbot", "Tanaka", "Taylor", "Thomas", "Thompson", "Thornton", "Tran", "Turner", "Vo", "Wagner",
    "Wakefield", "Walker", "Wallace", "Walsh", "Wang", "Ward", "Watson", "Webb", "Weber", "Whitfield",
    "White", "Wilkinson", "Williams", "Wilson", "Winslow", "Wojcik", "Wolf", "Wood", "Wright", "Wu",
    "Xu", "Yardley", "Yoon", "Young", "Zhang", "Zhao", "Zhou", "Zhu",
};

// These are bare names without a street type; a full street name needs a second word from the type
// table, as "Wattle" and "Street" make "Wattle Street". Words such as "Park", "Ridge" and "Valley"
// are names here and still need a type after them, giving "Park Road". Each entry is a single
// word, so the last word of a two-word street name is its type. The order is not strictly
// alphabetical: "Coolabah" precedes "Cook" and "George" precedes "Gardenia", so searches have to
// be linear.
constexpr std::string_view kStreetNameData[] = {
    "Acacia", "Albert", "Alfred", "Anzac", "Arthur", "Banksia", "Bay", "Beach", "Bellevue", "Birch",
    "Blaxland", "Bligh", "Bluegum", "Boronia", "Bottlebrush", "Bourke", "Bridge", "Brolga", "Camellia", "Campbell",
    "Castlereagh", "Cedar", "Charles", "Church", "Clarence", "Collins", "Coolabah", "Cook", "Creek", "Currawong",
    "Currie", "Cypress", "Darling", "Derwent", "Discovery", "Edward", "Elizabeth", "Elm", "Endeavour", "Eyre",
    "Fairview", "Federation", "Fig", "Finch", "Flinders", "Forrest", "Frangipani", "Frederick", "Galah", "Garden",
    "George", "Gardenia", "Gawler", "Giles", "Grenfell", "Grevillea", "Harbour", "Hawkesbury", "Hay", "Henry",
    "Heron", "Hibiscus", "High", "Hill", "Hillcrest", "Hovell", "Hume", "Hunter", "Ibis", "Ironbark",
    "Jacaranda", "Jasmine", "Kennedy", "King", "Kookaburra", "Kurrajong", "Lachlan", "Lake", "Laurel", "Lavender",
    "Lawson", "Leichhardt", "Lennox", "Light", "Lonsdale", "Lyrebird", "Macquarie", "Magnolia", "Magpie", "Main",
    "Maple", "Margaret", "Market", "Melaleuca", "Mill", "Mitchell", "Mulga", "Murray", "Myrtle", "Nelson",
    "Nepean", "Oak", "Ocean", "Olive", "Orchid", "Oxley", "Palm", "Paperbark", "Park", "Pelican",
    "Phillip", "Pine", "Pioneer", "Pitt", "Poplar", "Queen", "Railway", "Ridge", "River", "Riverview",
    "Robin", "Rosella", "Rosemary", "Russell", "School", "Seaview", "Settlers", "Spencer", "Station", "Stirling",
    "Stuart", "Sturt", "Sussex", "Swan", "Tamar", "Torrens", "Valley", "Victoria", "Waratah", "Wattle",
    "Wellington", "Wentworth", "William", "Willow", "Wills", "Wren", "Yarra", "York",
};

// Repeats weight the common types.
constexpr std::string_view kStreetTypeData[] = {
    "Street", "Street", "Street", "Street", "Road", "Road", "Road", "Avenue", "Avenue", "Drive",
    "Drive", "Court", "Place", "Crescent", "Lane", "Parade", "Terrace", "Close", "Way", "Circuit",
    "Grove", "Boulevard", "Highway", "Esplanade", "Rise",
};

// One row keeps a place, its state and its postcode in agreement, so an address should take all
// three from the same row; separate draws could pair Parramatta with VIC and 0800. The postcode is
// text because the NT codes start with a zero that a number would lose. It is no unique key:
// Belconnen and Bruce share 2617, Nightcliff and Casuarina share 0810. Nor does its first digit
// give the state, since Queanbeyan 2620 is NSW and Canberra 2600 is ACT. A uniform draw favours
// states with more rows: 56 are NSW and 8 are NT, so NSW comes up seven times as often.
constexpr Suburb kSuburbData[] = {
    {"Sydney", "NSW", "2000"}, {"Parramatta", "NSW", "2150"}, {"Chatswood", "NSW", "2067"},
    {"Bondi", "NSW", "2026"}, {"Manly", "NSW", "2095"}, {"Penrith", "NSW", "2750"},
    {"Blacktown", "NSW", "2148"}, {"Liverpool", "NSW", "2170"}, {"Hornsby", "NSW", "2077"},
    {"Newtown", "NSW", "2042"}, {"Surry Hills", "NSW", "2010"}, {"Randwick", "NSW", "2031"},
    {"Hurstville", "NSW", "2220"}, {"Bankstown", "NSW", "2200"}, {"Campbelltown", "NSW", "2560"},
    {"Castle Hill", "NSW", "2154"}, {"Ryde", "NSW", "2112"}, {"Epping", "NSW", "2121"},
    {"Strathfield", "NSW", "2135"}, {"Cronulla", "NSW", "2230"}, {"Mosman", "NSW", "2088"},
    {"Dee Why", "NSW", "2099"}, {"Marrickville", "NSW", "2204"}, {"Burwood", "NSW", "2134"},
    {"Gosford", "NSW", "2250"}, {"Newcastle", "NSW", "2300"}, {"Wollongong", "NSW", "2500"},
    {"Maitland", "NSW", "2320"}, {"Orange", "NSW", "2800"}, {"Bathurst", "NSW", "2795"},
    {"Dubbo", "NSW", "2830"}, {"Wagga Wagga", "NSW", "2650"}, {"Albury", "NSW", "2640"},
    {"Tamworth", "NSW", "2340"}, {"Armidale", "NSW", "2350"}, {"Port Macquarie", "NSW", "2444"},
    {"Coffs Harbour", "NSW", "2450"}, {"Lismore", "NSW", "2480"}, {"Goulburn", "NSW", "2580"},
    {"Queanbeyan", "NSW", "2620"}, {"Katoomba", "NSW", "2780"}, {"Nowra", "NSW", "2541"},
    {"Kiama", "NSW", "2533"}, {"Broken Hill", "NSW", "2880"}, {"Griffith", "NSW", "2680"},
    {"Byron Bay", "NSW", "2481"}, {"Ballina", "NSW", "2478"}, {"Kogarah", "NSW", "2217"},
    {"Sutherland", "NSW", "2232"}, {"Miranda", "NSW", "2228"}, {"Lane Cove", "NSW", "2066"},
    {"Neutral Bay", "NSW", "2089"}, {"Leichhardt", "NSW", "2040"}, {"Balmain", "NSW", "2041"},
    {"Glebe", "NSW", "2037"}, {"Paddington", "NSW", "2021"},
    {"Melbourne", "VIC", "3000"}, {"Richmond", "VIC", "3121"}, {"Fitzroy", "VIC", "3065"},
    {"St Kilda", "VIC", "3182"}, {"Brunswick", "VIC", "3056"}, {"Footscray", "VIC", "3011"},
    {"Geelong", "VIC", "3220"}, {"Ballarat", "VIC", "3350"}, {"Bendigo", "VIC", "3550"},
    {"Shepparton", "VIC", "3630"}, {"Mildura", "VIC", "3500"}, {"Warrnambool", "VIC", "3280"},
    {"Traralgon", "VIC", "3844"}, {"Wodonga", "VIC", "3690"}, {"Frankston", "VIC", "3199"},
    {"Dandenong", "VIC", "3175"}, {"Box Hill", "VIC", "3128"}, {"Camberwell", "VIC", "3124"},
    {"Hawthorn", "VIC", "3122"}, {"Kew", "VIC", "3101"}, {"Doncaster", "VIC", "3108"},
    {"Ringwood", "VIC", "3134"}, {"Glen Waverley", "VIC", "3150"}, {"Werribee", "VIC", "3030"},
    {"Sunbury", "VIC", "3429"}, {"Preston", "VIC", "3072"}, {"Coburg", "VIC", "3058"},
    {"Essendon", "VIC", "3040"}, {"Moonee Ponds", "VIC", "3039"}, {"Williamstown", "VIC", "3016"},
    {"Brighton", "VIC", "3186"}, {"Sandringham", "VIC", "3191"}, {"Mentone", "VIC", "3194"},
    {"Mornington", "VIC", "3931"}, {"Torquay", "VIC", "3228"}, {"Sale", "VIC", "3850"},
    {"Horsham", "VIC", "3400"}, {"Echuca", "VIC", "3564"}, {"Castlemaine", "VIC", "3450"},
    {"Healesville", "VIC", "3777"},
    {"Brisbane", "QLD", "4000"}, {"Toowong", "QLD", "4066"}, {"Indooroopilly", "QLD", "4068"},
    {"Chermside", "QLD", "4032"}, {"Carindale", "QLD", "4152"}, {"Southport", "QLD", "4215"},
    {"Surfers Paradise", "QLD", "4217"}, {"Broadbeach", "QLD", "4218"}, {"Nerang", "QLD", "4211"},
    {"Robina", "QLD", "4226"}, {"Ipswich", "QLD", "4305"}, {"Toowoomba", "QLD", "4350"},
    {"Caloundra", "QLD", "4551"}, {"Maroochydore", "QLD", "4558"}, {"Noosa Heads", "QLD", "4567"},
    {"Gympie", "QLD", "4570"}, {"Bundaberg", "QLD", "4670"}, {"Gladstone", "QLD", "4680"},
    {"Rockhampton", "QLD", "4700"}, {"Mackay", "QLD", "4740"}, {"Townsville", "QLD", "4810"},
    {"Cairns", "QLD", "4870"}, {"Mount Isa", "QLD", "4825"}, {"Hervey Bay", "QLD", "4655"},
    {"Redcliffe", "QLD", "4020"}, {"Cleveland", "QLD", "4163"}, {"Springwood", "QLD", "4127"},
    {"Kangaroo Point", "QLD", "4169"}, {"Ashgrove", "QLD", "4060"}, {"New Farm", "QLD", "4005"},
    {"West End", "QLD", "4101"}, {"Woolloongabba", "QLD", "4102"},
    {"Perth", "WA", "6000"}, {"Fremantle", "WA", "6160"}, {"Subiaco", "WA", "6008"},
    {"Scarborough", "WA", "6019"}, {"Joondalup", "WA", "6027"}, {"Midland", "WA", "6056"},
    {"Armadale", "WA", "6112"}, {"Rockingham", "WA", "6168"}, {"Mandurah", "WA", "6210"},
    {"Bunbury", "WA", "6230"}, {"Busselton", "WA", "6280"}, {"Margaret River", "WA", "6285"},
    {"Albany", "WA", "6330"}, {"Geraldton", "WA", "6530"}, {"Kalgoorlie", "WA", "6430"},
    {"Broome", "WA", "6725"}, {"Karratha", "WA", "6714"}, {"Port Hedland", "WA", "6721"},
    {"Cottesloe", "WA", "6011"}, {"Claremont", "WA", "6010"}, {"Nedlands", "WA", "6009"},
    {"Victoria Park", "WA", "6100"}, {"Cannington", "WA", "6107"}, {"Morley", "WA", "6062"},
    {"Adelaide", "SA", "5000"}, {"Glenelg", "SA", "5045"}, {"Norwood", "SA", "5067"},
    {"Unley", "SA", "5061"}, {"Prospect", "SA", "5082"}, {"Salisbury", "SA", "5108"},
    {"Elizabeth", "SA", "5112"}, {"Modbury", "SA", "5092"}, {"Marion", "SA", "5043"},
    {"Port Adelaide", "SA", "5015"}, {"Henley Beach", "SA", "5022"}, {"Mount Barker", "SA", "5251"},
    {"Victor Harbor", "SA", "5211"}, {"Murray Bridge", "SA", "5253"}, {"Gawler", "SA", "5118"},
    {"Port Augusta", "SA", "5700"}, {"Port Lincoln", "SA", "5606"}, {"Whyalla", "SA", "5600"},
    {"Mount Gambier", "SA", "5290"}, {"Mawson Lakes", "SA", "5095"},
    {"Hobart", "TAS", "7000"}, {"Sandy Bay", "TAS", "7005"}, {"Battery Point", "TAS", "7004"},
    {"Glenorchy", "TAS", "7010"}, {"Kingston", "TAS", "7050"}, {"Launceston", "TAS", "7250"},
    {"Devonport", "TAS", "7310"}, {"Burnie", "TAS", "7320"}, {"Ulverstone", "TAS", "7315"},
    {"New Norfolk", "TAS", "7140"}, {"Bellerive", "TAS", "7018"},
    {"Canberra", "ACT", "2600"}, {"Belconnen", "ACT", "2617"}, {"Braddon", "ACT", "2612"},
    {"Phillip", "ACT", "2606"}, {"Gungahlin", "ACT", "2912"}, {"Dickson", "ACT", "2602"},
    {"Greenway", "ACT", "2900"}, {"Weston", "ACT", "2611"}, {"Bruce", "ACT", "2617"},
    {"Darwin", "NT", "0800"}, {"Palmerston", "NT", "0830"}, {"Alice Springs", "NT", "0870"},
    {"Katherine", "NT", "0850"}, {"Nightcliff", "NT", "0810"}, {"Casuarina", "NT", "0810"},
    {"Tennant Creek", "NT", "0860"}, {"Stuart Park", "NT", "0820"},
};

// Lists each state and territory once, in the order in which the suburb table groups its rows, and
// with the same spelling, so the two can be compared as text. A uniform draw here gives each
// abbreviation one chance in eight, whereas taking the state of a random suburb row follows the
// row counts instead. A state drawn from this list has no tie to a suburb drawn separately; where
// both appear in one address, the state must come from the suburb's row. A suburb with a new
// abbreviation needs an entry here too.
constexpr std::string_view kStateData[] = {"NSW", "VIC", "QLD", "WA", "SA", "TAS", "ACT", "NT"};

// Names are the common English ones in plain ASCII, hence "Sao Tome and Principe" without accents
// and "Ivory Coast" rather than a local form; a lookup by another spelling finds nothing. Entries
// may hold spaces or a hyphen, as in "Guinea-Bissau", so code that splits on blanks would break
// them. Each country appears once, so a uniform draw gives a small island the same chance as a
// large nation. Australia is in the list, so the locale's own country can be drawn like any other.
constexpr std::string_view kCountryData[] = {
    "Afghanistan", "Albania", "Algeria", "Andorra", "Angola", "Antigua and Barbuda", "Argentina", "Armenia",
    "Australia", "Austria", "Azerbaijan", "Bahamas", "Bahrain", "Bangladesh", "Barbados", "Belarus",
    "Belgium", "Belize", "Benin", "Bhutan", "Bolivia", "Bosnia and Herzegovina", "Botswana", "Brazil",
    "Brunei", "Bulgaria", "Burkina Faso", "Burundi", "Cambodia", "Cameroon", "Canada", "Cape Verde",
    "Central African Republic", "Chad", "Chile", "China", "Colombia", "Comoros", "Costa Rica", "Croatia",
    "Cuba", "Cyprus", "Czech Republic", "Denmark", "Djibouti", "Dominica", "Dominican Republic",
    "East Timor", "Ecuador", "Egypt", "El Salvador", "Equatorial Guinea", "Eritrea", "Estonia", "Eswatini",
    "Ethiopia", "Fiji", "Finland", "France", "Gabon", "Gambia", "Georgia", "Germany", "Ghana", "Greece",
    "Grenada", "Guatemala", "Guinea", "Guinea-Bissau", "Guyana", "Haiti", "Honduras", "Hungary", "Iceland",
    "India", "Indonesia", "Iran", "Iraq", "Ireland", "Israel", "Italy", "Ivory Coast", "Jamaica", "Japan",
    "Jordan", "Kazakhstan", "Kenya", "Kiribati", "Kuwait", "Kyrgyzstan", "Laos", "Latvia", "Lebanon",
    "Lesotho", "Liberia", "Libya", "Liechtenstein", "Lithuania", "Luxembourg", "Madagascar", "Malawi",
    "Malaysia", "Maldives", "Mali", "Malta", "Marshall Islands", "Mauritania", "Mauritius", "Mexico",
    "Micronesia", "Moldova", "Monaco", "Mongolia", "Montenegro", "Morocco", "Mozambique", "Myanmar",
    "Namibia", "Nauru", "Nepal", "Netherlands", "New Zealand", "Nicaragua", "Niger", "Nigeria",
    "North Korea", "North Macedonia", "Norway", "Oman", "Pakistan", "Palau", "Panama", "Papua New Guinea",
    "Paraguay", "Peru", "Philippines", "Poland", "Portugal", "Qatar", "Romania", "Russia", "Rwanda",
    "Saint Kitts and Nevis", "Saint Lucia", "Saint Vincent and the Grenadines", "Samoa", "San Marino",
    "Sao Tome and Principe", "Saudi Arabia", "Senegal", "Serbia", "Seychelles", "Sierra Leone", "Singapore",
    "Slovakia", "Slovenia", "Solomon Islands", "Somalia", "South Africa", "South Korea", "South Sudan",
    "Spain", "Sri Lanka", "Sudan", "Suriname", "Sweden", "Switzerland", "Syria", "Taiwan", "Tajikistan",
    "Tanzania", "Thailand", "Togo", "Tonga", "Trinidad and Tobago", "Tunisia", "Turkey", "Turkmenistan",
    "Tuvalu", "Uganda", "Ukraine", "United Arab Emirates", "United Kingdom", "United States", "Uruguay",
    "Uzbekistan", "Vanuatu", "Vatican City", "Venezuela", "Vietnam", "Yemen", "Zambia", "Zimbabwe",
};

// Each entry is one capitalised word that can follow a surname, as "Harlow" and "Logistics" do in
// "Harlow Logistics". The "Pty Ltd" ending is not part of the table and has to be added by whoever
// builds the company name. With no spaces or punctuation inside, an entry can be lower-cased and
// joined straight to a name for a host name, giving "harlowlogistics"; a two-word trade such as
// "Real Estate" would put a space into that host name.
constexpr std::string_view kTradeData[] = {
    "Accounting", "Advisory", "Architects", "Automotive", "Builders", "Carpentry", "Catering", "Cleaning",
    "Communications", "Constructions", "Consulting", "Dental", "Design", "Developments", "Digital",
    "Electrical", "Engineering", "Fabrication", "Financial", "Freight", "Health", "Homes", "Hospitality",
    "Imports", "Insurance", "Investments", "Landscaping", "Legal", "Logistics", "Manufacturing", "Marine",
    "Media", "Medical", "Motors", "Nurseries", "Pastoral", "Pharmacy", "Physiotherapy", "Plumbing",
    "Printing", "Property", "Realty", "Recruitment", "Roofing", "Security", "Software", "Surveying",
    "Technology", "Trading", "Training", "Transport", "Veterinary", "Vineyards",
};

// Complete domains, lower-case and without the "@", so the caller joins them as local part, "@"
// and domain. They already carry their endings, some of two labels like "gmail.com" and some of
// three like "yahoo.com.au"; adding a web suffix as well would give a wrong name such as
// "gmail.com.com.au".
constexpr std::string_view kMailDomainData[] = {
    "gmail.com", "outlook.com", "hotmail.com", "yahoo.com.au", "bigpond.com",
    "icloud.com", "optusnet.com.au", "iinet.net.au", "live.com.au", "tpg.com.au",
};

// Repeats weight the common endings.
constexpr std::string_view kWebSuffixData[] = {
    "com.au", "com.au", "com.au", "com.au", "net.au", "org.au", "com", "com", "net",
};

}  // namespace

// constinit makes the compiler reject an initialiser that would have to run at start-up, so a
// static object in another unit can draw names before main without finding an empty span. It does
// not imply const, which is therefore written out. A const at namespace scope would normally be
// visible in this unit alone; the extern declaration in the included header is what gives these
// spans external linkage, so leaving out that include would end in link errors for their users.
constinit const std::span<const std::string_view> kFirstNames{kFirstNameData};
// The span takes its length from the array, so there is no separate count to update when a surname
// is added or removed. The length still affects seeded results: it is the natural bound for a
// draw, and changing the bound passed to Rng::below changes the number it returns, even when the
// new surname is put at the very end.
constinit const std::span<const std::string_view> kSurnames{kSurnameData};
// A span does not own its elements. That is sound here because the array has static storage and
// its string_views point at string literals, so both last as long as the program. A copied view
// therefore stays valid after the span or the object that picked it is gone.
constinit const std::span<const std::string_view> kStreetNames{kStreetNameData};
// The table has 25 entries, and the repeats become chances under a uniform index: "Street" fills 4
// of them, or 16 percent, "Road" 3, or 12 percent, "Avenue" and "Drive" 2 each, or 8 percent. The
// other fourteen types get 4 percent each. Removing the repeats as duplicates would flatten all of
// this, and adding a type lowers the share of every other one.
constinit const std::span<const std::string_view> kStreetTypes{kStreetTypeData};
// The rows are filled by position, so they depend on Suburb keeping its members in the order name,
// state, postcode. All three are string_views, so swapping two members in the header would still
// compile and silently put, for example, the postcode where the state belongs.
constinit const std::span<const Suburb> kSuburbs{kSuburbData};
// These are the same abbreviations that the suburb rows carry, so a check that each row's state
// occurs in this span catches a mistyped one, which the compiler cannot do because both are plain
// text.
constinit const std::span<const std::string_view> kStates{kStateData};
// The type carries no length, only the object does. Other units read the size at run time, so a
// country can be added here by rebuilding this unit alone, and no code elsewhere may treat the
// size as a compile-time constant.
constinit const std::span<const std::string_view> kCountries{kCountryData};
// Nine of the ten spans have the same type, so naming the wrong array in the braces would compile
// without a warning and, say, put countries into company names. When a table is added, check the
// pair of names by eye.
constinit const std::span<const std::string_view> kTrades{kTradeData};
// Each of the ten domains appears once, so a uniform draw gives each one chance in ten. Weighting
// a service works as in the street types, by repeating its entry, though that lengthens the table
// and so changes what a given seed returns.
constinit const std::span<const std::string_view> kMailDomains{kMailDomainData};
// The nine entries give "com.au" four chances in nine, "com" two, and "net.au", "org.au" and "net"
// one each, so two thirds of the endings are Australian. The entries have no leading dot; the
// caller must put one between the host label and the ending.
constinit const std::span<const std::string_view> kWebSuffixes{kWebSuffixData};

}  // namespace platform::fake_au
