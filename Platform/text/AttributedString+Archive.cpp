// The keyed-archive form of attributed text and of its attribute values, under the platform's
// class names, so that archives written here and elsewhere read both ways.
#include <Platform/text/AttributedString.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/NumberText.h>
#include <Platform/text/MutableAttributedString.h>
#include <Platform/text/UTF16.h>

#include <charconv>
#include <cmath>
#include <utility>

namespace platform::text {

namespace {

// ---- Small helpers ----

[[noreturn]] void fail(const std::string& reason) {
    // Thrown for structural damage, which ends the decoding; a single attribute that cannot be
    // used is dropped instead.
    throw Exception(Exception::Malformed, "attributed string archive: " + reason);
}

// Keeps NaN and infinities in an archive out of tabs, paragraph styles and shadows.
double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// "0.2 0.4 0.6\0": the components as the colour records keep them, NUL-terminated.
Data componentText(std::initializer_list<double> components) {
    std::string text;
    for (double component : components) {
        if (!text.empty()) text += ' ';
        text += shortestDouble(component);
    }
    Data bytes(text.begin(), text.end());
    // The NUL is part of the stored bytes. parseComponents stops at it but also accepts a text
    // without one.
    bytes.push_back(0);
    return bytes;
}

// The numbers of such a text (up to a NUL); nothing when a word is not a finite number.
std::optional<std::vector<double>> parseComponents(const Data& bytes) {
    // An empty text gives an empty list and not a failure; the caller decides by the count of
    // numbers.
    std::vector<double> numbers;
    size_t i = 0;
    while (i < bytes.size() && bytes[i] != 0) {
        if (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n') {
            ++i;
            continue;
        }
        const char* begin = reinterpret_cast<const char*>(bytes.data()) + i;
        // The end of the word is found first, so that from_chars can be held to using all of it:
        // "0.5x" stops at the x and the whole text is refused.
        size_t end = i;
        while (end < bytes.size() && bytes[end] != 0 && bytes[end] != ' ' && bytes[end] != '\t' && bytes[end] != '\n')
            ++end;
        double value = 0;
        auto [rest, error] = std::from_chars(begin, reinterpret_cast<const char*>(bytes.data()) + end, value);
        // from_chars also accepts "inf" and "nan", hence the separate test for a finite value.
        if (error != std::errc() || rest != reinterpret_cast<const char*>(bytes.data()) + end || !std::isfinite(value))
            return std::nullopt;
        numbers.push_back(value);
        // The ninth number ends the parse, so an overlong text is not read to its end.
        if (numbers.size() > 8) return std::nullopt;
        i = end;
    }
    return numbers;
}

// ---- The attribute-value records ----

class ArchivedFont : public Object, public Coding {
public:
    static constexpr const char* Name = "NSFont";
    // Empty until set or decoded. encodeWithCoder reads it unchecked, so it must be set before the
    // record is encoded.
    std::optional<Font> font;

    std::string className() const override { return Name; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(font->fontName(), "NSName");
        coder.encodeDouble(font->pointSize(), "NSSize");
        // Written as a constant; initWithCoder does not read it back.
        coder.encodeInteger(16, "NSfFlags");
    }
    bool initWithCoder(KeyedUnarchiver& coder) override {
        std::string name = coder.decodeString("NSName");
        // An empty name refuses the record before font is set, so font stays empty after a failed
        // read.
        if (name.empty()) return false;
        font = Font(std::move(name), coder.decodeDouble("NSSize"));
        return true;
    }
};

// Colour spaces of the colour record: 1 calibrated RGB, 2 device RGB, 3 calibrated white,
// 4 device white, 6 a catalogue colour (with an equivalent colour under "NSColor").
class ArchivedColor : public Object, public Coding {
public:
    static constexpr const char* Name = "NSColor";
    Color color;

    std::string className() const override { return Name; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        if (color.space() == Color::Space::Gray) {
            // The grey level is taken from the red component. An opaque grey of 0.5 is stored as
            // one number, and the same grey with alpha 0.25 as two, 0.5 and 0.25.
            auto rgba = color.rgba().value_or(Color::RGBA{});
            coder.encodeInteger(3, "NSColorSpace");
            coder.encodeBytes(rgba.alpha == 1 ? componentText({rgba.red}) : componentText({rgba.red, rgba.alpha}),
                              "NSWhite");
            return;
        }
        // Every colour that is not in the Gray space is stored as RGB. One that has no RGBA value
        // is stored as a default RGBA.
        auto rgba = color.rgba().value_or(Color::RGBA{});
        coder.encodeInteger(1, "NSColorSpace");
        coder.encodeBytes(rgba.alpha == 1 ? componentText({rgba.red, rgba.green, rgba.blue})
                                          : componentText({rgba.red, rgba.green, rgba.blue, rgba.alpha}),
                          "NSRGB");
    }
    bool initWithCoder(KeyedUnarchiver& coder) override {
        int64_t space = coder.decodeInteger("NSColorSpace");
        if (space == 6) {
            // The equivalent colour is a colour record of its own, read by this same method.
            // Without one the catalogue colour cannot be resolved and the record is refused.
            auto fallback = coder.decodeObject("NSColor").objectAs<ArchivedColor>();
            if (!fallback) return false;
            color = fallback->color;
            return true;
        }
        const char* key = space == 1 || space == 2 ? "NSRGB" : space == 3 || space == 4 ? "NSWhite" : "NSComponents";
        // The key is replaced, not just the lookup, so that the grey test below goes by the key
        // that was really read.
        if (!coder.containsKey(key)) key = "NSComponents";
        std::optional<std::vector<double>> components = parseComponents(coder.decodeBytes(key));
        if (!components) return false;
        const std::vector<double>& c = *components;
        // One or two numbers mean grey under any key: 0.5 and 0.25 give grey 0.5 with alpha 0.25.
        // Three or four numbers give RGB, even under "NSWhite", because the grey branch also asks
        // for a count of one or two.
        const bool grey = std::string_view(key) == "NSWhite" || c.size() <= 2;
        if (grey && (c.size() == 1 || c.size() == 2)) {
            color = Color::gray(c[0], c.size() == 2 ? c[1] : 1.0);
            return true;
        }
        if (c.size() == 3 || c.size() == 4) {
            color = Color::rgb(c[0], c[1], c[2], c.size() == 4 ? c[3] : 1.0);
            return true;
        }
        // Reached with no numbers at all or with five to eight of them.
        return false;
    }
};

// One tab stop of a paragraph style. Left alignment is left out when writing and assumed when its
// key is absent, so the two methods must agree on that default.
class ArchivedTextTab : public Object, public Coding {
public:
    static constexpr const char* Name = "NSTextTab";
    TextTab tab;

    std::string className() const override { return Name; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeDouble(tab.location, "NSLocation");
        if (tab.alignment != TextAlignment::Left) coder.encodeInteger(static_cast<long>(tab.alignment), "NSAlignment");
    }
    bool initWithCoder(KeyedUnarchiver& coder) override {
        tab.location = finiteOr(coder.decodeDouble("NSLocation"), 0);
        tab.alignment = coder.containsKey("NSAlignment") ? textAlignmentFromNumber(coder.decodeInteger("NSAlignment"))
                                                         : TextAlignment::Left;
        return true;
    }
};

// The paragraph style's number fields and their archive keys.
struct StyleField {
    const char* key;
    double ParagraphStyle::*field;
};
// Encoding and decoding both loop over this table through the member pointers, so a number field
// added here is written and read without further code.
constexpr StyleField kStyleFields[] = {
    {"NSLineSpacing", &ParagraphStyle::lineSpacing},
    {"NSParagraphSpacing", &ParagraphStyle::paragraphSpacing},
    {"NSParagraphSpacingBefore", &ParagraphStyle::paragraphSpacingBefore},
    {"NSHeadIndent", &ParagraphStyle::headIndent},
    {"NSTailIndent", &ParagraphStyle::tailIndent},
    {"NSFirstLineHeadIndent", &ParagraphStyle::firstLineHeadIndent},
    {"NSMinLineHeight", &ParagraphStyle::minimumLineHeight},
    {"NSMaxLineHeight", &ParagraphStyle::maximumLineHeight},
    {"NSLineHeightMultiple", &ParagraphStyle::lineHeightMultiple},
};

// The archive form of a paragraph style. The numbers are read without asking whether their keys
// exist, so the round trip depends on an absent key decoding as 0, the value that encoding leaves
// out.
class ArchivedParagraphStyle : public Object, public Coding {
public:
    static constexpr const char* Name = "NSParagraphStyle";
    ParagraphStyle style;

    std::string className() const override { return Name; }
    // Only what differs from the default style is written.
    void encodeWithCoder(KeyedArchiver& coder) const override {
        if (style.alignment != TextAlignment::Natural)
            coder.encodeInteger(static_cast<long>(style.alignment), "NSAlignment");
        for (const StyleField& field : kStyleFields)
            if (style.*field.field != 0) coder.encodeDouble(style.*field.field, field.key);
        if (!style.tabStops.empty()) {
            Array tabs;
            // Each tab is copied into a record object of its own, since the array holds values and
            // a TextTab is not one.
            for (const TextTab& tab : style.tabStops) {
                auto archived = platform::make<ArchivedTextTab>();
                archived->tab = tab;
                tabs.push_back(Value(archived));
            }
            coder.encodeObject(Value(std::move(tabs)), "NSTabs");
        }
    }
    bool initWithCoder(KeyedUnarchiver& coder) override {
        // Without the key the alignment of a fresh style stays in place.
        if (coder.containsKey("NSAlignment")) style.alignment = textAlignmentFromNumber(coder.decodeInteger("NSAlignment"));
        for (const StyleField& field : kStyleFields)
            style.*field.field = finiteOr(coder.decodeDouble(field.key), 0);
        Value tabs = coder.decodeObject("NSTabs");
        // Entries that are not tab records are skipped, and the others keep their order. Anything
        // but an array leaves the style without tab stops.
        if (tabs.isArray()) {
            for (const Value& entry : tabs.asArray())
                if (auto tab = entry.isObject() ? std::dynamic_pointer_cast<ArchivedTextTab>(entry.asObject()) : nullptr)
                    style.tabStops.push_back(tab->tab);
        }
        return true;
    }
};

class ArchivedShadow : public Object, public Coding {
public:
    static constexpr const char* Name = "NSShadow";
    Shadow shadow;

    std::string className() const override { return Name; }
    // The vertical offset is stored negated, as the platform's shadow record keeps it.
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeDouble(shadow.shadowOffset.width, "NSShadowHoriz");
        coder.encodeDouble(-shadow.shadowOffset.height, "NSShadowVert");
        coder.encodeDouble(shadow.shadowBlurRadius, "NSShadowBlurRadius");
        // The colour is nested as a full colour record, so it follows the same rules for grey, RGB
        // and alpha as a colour attribute.
        auto color = platform::make<ArchivedColor>();
        color->color = shadow.shadowColor;
        coder.encodeObject(Value(color), "NSShadowColor");
    }
    bool initWithCoder(KeyedUnarchiver& coder) override {
        shadow.shadowOffset.width = finiteOr(coder.decodeDouble("NSShadowHoriz"), 0);
        // The second negation restores the sign: a height of 3 is stored as -3 and read back as 3.
        shadow.shadowOffset.height = -finiteOr(coder.decodeDouble("NSShadowVert"), 0);
        shadow.shadowBlurRadius = finiteOr(coder.decodeDouble("NSShadowBlurRadius"), 0);
        Value color = coder.decodeObject("NSShadowColor");
        auto archived = color.isObject() ? std::dynamic_pointer_cast<ArchivedColor>(color.asObject()) : nullptr;
        // A missing colour, or an object of another class, gives the default shadow colour instead
        // of refusing the shadow.
        shadow.shadowColor = archived ? archived->color : Shadow::defaultColor();
        return true;
    }
};

template <class T>
void registerRecord(std::vector<std::string> classes) {
    // The first name is the one registered; the whole list goes along as the class chain. The name
    // is copied out before the list is moved away.
    std::string name = classes.front();
    Coding::registerClass(name, std::move(classes), [] { return platform::make<T>(); });
}

// Initialising this constant performs the registrations, so they need no explicit call from
// elsewhere.
const bool registered = [] {
    registerRecord<AttributedString>({"NSAttributedString", "NSObject"});
    registerRecord<MutableAttributedString>({"NSMutableAttributedString", "NSAttributedString", "NSObject"});
    registerRecord<ArchivedFont>({"NSFont", "NSObject"});
    registerRecord<ArchivedColor>({"NSColor", "NSObject"});
    registerRecord<ArchivedParagraphStyle>({"NSParagraphStyle", "NSObject"});
    // Both paragraph style names are read into the same record type. Its className answers the
    // immutable name, so a style read under the mutable one is written back as "NSParagraphStyle".
    registerRecord<ArchivedParagraphStyle>({"NSMutableParagraphStyle", "NSParagraphStyle", "NSObject"});
    registerRecord<ArchivedTextTab>({"NSTextTab", "NSObject"});
    registerRecord<ArchivedShadow>({"NSShadow", "NSObject"});
    return true;
}();

// ---- Attribute values and their records ----

// Makes one record per distinct value within one archive.
class RecordMaker {
public:
    // The archive value of an attribute; nothing for attachments and for objects no archive holds.
    std::optional<Value> record(const std::string& name, const AttributeValue& value) {
        // Plain values go into the archive unchanged. The object case is caught here because
        // attributeFromRecord could make nothing of a foreign object when reading.
        if (const Value* plain = std::get_if<Value>(&value)) {
            if (plain->isObject()) {
                logFormat("attributed string archive: attribute \"%s\" holds an object and is left out", name.c_str());
                return std::nullopt;
            }
            return *plain;
        }
        if (std::holds_alternative<TextAttachment>(value)) return std::nullopt;
        // A linear search by equality, not identity: two runs with equal but separate fonts get
        // the same ArchivedFont object.
        for (const auto& [known, object] : made_)
            if (known == value) return Value(object);
        std::shared_ptr<Object> object = std::visit(Make{}, value);
        made_.emplace_back(value, object);
        return Value(object);
    }

    Value dictionary(const Attributes& attributes) {
        Dictionary dictionary;
        // An attribute without an archive form is dropped on its own. A run that has nothing else
        // still gets a dictionary, an empty one, so its length is not lost.
        for (const auto& [name, value] : attributes)
            if (std::optional<Value> archived = record(name, value)) dictionary.set(name, std::move(*archived));
        return Value(std::move(dictionary));
    }

private:
    struct Make {
        std::shared_ptr<Object> operator()(const Font& font) const {
            auto record = platform::make<ArchivedFont>();
            record->font = font;
            return record;
        }
        std::shared_ptr<Object> operator()(const Color& color) const {
            auto record = platform::make<ArchivedColor>();
            record->color = color;
            return record;
        }
        std::shared_ptr<Object> operator()(const ParagraphStyle& style) const {
            auto record = platform::make<ArchivedParagraphStyle>();
            record->style = style;
            return record;
        }
        std::shared_ptr<Object> operator()(const Shadow& shadow) const {
            auto record = platform::make<ArchivedShadow>();
            record->shadow = shadow;
            return record;
        }
        // record has dealt with plain values and attachments before the visit, so these two
        // overloads are not reached; std::visit needs them to cover every alternative.
        std::shared_ptr<Object> operator()(const Value&) const { return nullptr; }
        std::shared_ptr<Object> operator()(const TextAttachment&) const { return nullptr; }
    };

    // The values met so far with their records. The maker is local to one encodeWithCoder call, so
    // records are not shared between calls.
    std::vector<std::pair<AttributeValue, std::shared_ptr<Object>>> made_;
};

std::optional<AttributeValue> attributeFromRecord(const std::string& name, const Value& value) {
    // A null entry means no attribute, and a value that is not an object is the attribute itself.
    // The casts below turn record objects back into the types that Make took them from.
    if (value.isNull()) return std::nullopt;
    if (!value.isObject()) return value;
    const std::shared_ptr<Object>& object = value.asObject();
    // A font record that holds no font falls through to the log line and is left out.
    if (auto font = std::dynamic_pointer_cast<ArchivedFont>(object); font && font->font) return *font->font;
    if (auto color = std::dynamic_pointer_cast<ArchivedColor>(object)) return color->color;
    if (auto style = std::dynamic_pointer_cast<ArchivedParagraphStyle>(object)) return style->style;
    if (auto shadow = std::dynamic_pointer_cast<ArchivedShadow>(object)) return shadow->shadow;
    logFormat("attributed string archive: attribute \"%s\" of class %s is left out", name.c_str(),
              object->className().c_str());
    return std::nullopt;
}

Attributes attributesFromDictionary(const Value& dictionary) {
    Attributes attributes;
    // A dictionary of the wrong kind ends the whole decoding, unlike a single unusable value,
    // which the loop below just leaves out.
    if (!dictionary.isDictionary()) fail("an attribute entry is a " + std::string(Value::kindName(dictionary.kind())));
    for (const auto& [name, value] : dictionary.asDictionary())
        if (std::optional<AttributeValue> attribute = attributeFromRecord(name, value))
            attributes.emplace(name, std::move(*attribute));
    return attributes;
}

// ---- "NSAttributeInfo" ----

void appendLEB128(Data& out, uint64_t value) {
    // Seven bits go out at a time, lowest first, with the top bit set while more follow: 300 gives
    // 0xAC (44 plus the top bit) and then 0x02. The test comes last so that 0 still writes one
    // byte.
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        out.push_back(value ? byte | 0x80 : byte);
    } while (value);
}

// Reads one number of at most 5 bytes (32 bits); throws for a longer or cut one.
uint64_t readLEB128(const Data& bytes, size_t& position) {
    uint64_t value = 0;
    // The shifts are 0, 7, 14, 21 and 28. Five bytes carry up to 35 bits, so the 32-bit limit
    // needs its own check below.
    for (int shift = 0; shift < 35; shift += 7) {
        if (position >= bytes.size()) fail("\"NSAttributeInfo\" ends inside a number");
        uint8_t byte = bytes[position++];
        // For 0xAC 0x02 this adds 44 and then 2 << 7 = 256, which makes 300.
        value |= uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80)) {
            if (value > 0xFFFFFFFFu) fail("\"NSAttributeInfo\" holds a number above 32 bits");
            return value;
        }
    }
    // Reached when the fifth byte still announces another one.
    fail("\"NSAttributeInfo\" holds a number longer than 5 bytes");
}

}  // namespace

// The set is built on first use. It names the same classes as the registrations above, so a new
// record class has to be entered in both places.
const KeyedUnarchiver::ClassSet& attributedStringArchiveClasses() {
    (void)registered;
    static const KeyedUnarchiver::ClassSet classes = KeyedUnarchiver::propertyListClassesAnd(
        {"NSAttributedString", "NSMutableAttributedString", "NSFont", "NSColor", "NSParagraphStyle",
         "NSMutableParagraphStyle", "NSTextTab", "NSShadow"});
    return classes;
}

void AttributedString::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeObject(Value(string()), "NSString");
    // Text without runs is stored as the string alone; initWithCoder takes null attributes as no
    // attributes.
    if (runs_.empty()) return;
    RecordMaker maker;
    // One run covers the whole text, so its dictionary is stored directly and no run lengths are
    // needed.
    if (runs_.size() == 1) {
        coder.encodeObject(maker.dictionary(runs_.front().attributes), "NSAttributes");
        return;
    }
    // These pointers lead into runs_, which does not change during the loop. The list grows
    // together with dictionaries, so one index serves both.
    std::vector<const Attributes*> distinct;
    Array dictionaries;
    Data info;
    for (const Run& run : runs_) {
        size_t index = 0;
        while (index < distinct.size() && !(*distinct[index] == run.attributes)) ++index;
        if (index == distinct.size()) {
            distinct.push_back(&run.attributes);
            dictionaries.push_back(maker.dictionary(run.attributes));
        }
        // Each run becomes a pair, its length and then its dictionary index. Runs of 5, 3 and 2
        // with attributes A, B and A give two dictionaries and the bytes 5 0 3 1 2 0.
        appendLEB128(info, run.length);
        appendLEB128(info, index);
    }
    coder.encodeObject(Value(std::move(dictionaries)), "NSAttributes");
    coder.encodeData(info, "NSAttributeInfo");
}

bool AttributedString::initWithCoder(KeyedUnarchiver& coder) {
    // Run lengths count UTF-16 units, so the text is converted before any run is checked; a
    // character outside the basic plane counts as two.
    std::u16string text = utf16FromUTF8(coder.decodeString("NSString"));
    Value attributes = coder.decodeObject("NSAttributes");
    std::vector<Run> runs;
    // Three forms stand for one attribute set over the whole text: null, a lone dictionary, and an
    // array of one without run lengths.
    if (attributes.isNull() || attributes.isDictionary() || (attributes.isArray() && attributes.size() == 1 &&
                                                              !coder.containsKey("NSAttributeInfo"))) {
        Value single = attributes.isArray() ? attributes.at(0) : attributes;
        // Empty text gets no run, and in this branch its attributes are then not examined at all.
        if (!text.empty()) runs.push_back(Run{text.size(), single.isNull() ? Attributes{} : attributesFromDictionary(single)});
    } else if (attributes.isArray()) {
        std::vector<Attributes> dictionaries;
        // All dictionaries are converted before the runs are read, so a malformed one fails the
        // decoding even if no run names it.
        for (const Value& entry : attributes.asArray()) dictionaries.push_back(attributesFromDictionary(entry));
        Data info = coder.decodeBytes("NSAttributeInfo");
        size_t position = 0;
        uint64_t covered = 0;
        while (position < info.size()) {
            uint64_t length = readLEB128(info, position);
            uint64_t index = readLEB128(info, position);
            if (index >= dictionaries.size())
                fail("a run names attribute dictionary " + std::to_string(index) + " of " +
                     std::to_string(dictionaries.size()));
            // The sum is checked after each addition. It was within the text's size before and a
            // length has at most 32 bits, so it cannot wrap around.
            covered += length;
            if (covered > text.size())
                fail("the runs cover more than the " + std::to_string(text.size()) + " characters of the text");
            // A run of length zero has its index checked like the others but is not kept.
            if (length > 0) runs.push_back(Run{length, dictionaries[index]});
        }
        // Falling short is an error too, so that the runs cover the text exactly: lengths 5 and 3
        // over ten characters fail with "8 of 10".
        if (covered != text.size())
            fail("the runs cover " + std::to_string(covered) + " of " + std::to_string(text.size()) + " characters");
    } else {
        fail("\"NSAttributes\" is a " + std::string(Value::kindName(attributes.kind())));
    }
    // The contents are replaced last, after every check, so a failure thrown above leaves the
    // object as it was.
    setContents(std::move(text), std::move(runs));
    return true;
}

}  // namespace platform::text
