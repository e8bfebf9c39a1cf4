#pragma once
// PVTitleTokenObserverProperty: the title-token kinds whose value lies at a key path from the
// observer: the show's settings (author, organization, copyright, e-mail, web address, title,
// subtitle and description), the title's slide number and the slide count, the slide's notes and
// the name of its chapter. Each kind reads its value at its key path when the title renders, and
// watches that key path: a change drops the title's bitmap while the token is in its text. Each
// kind is a row of the token table; the kinds that differ from the plain value say so below.
//
// Threads as PVTitleTokenObserver's: values are read on the rendering thread through the model's
// thread-safe getters.
#include <PVCore/items/PVTitleTokenObserver.h>

class PVTitleTokenObserverProperty : public PVTitleTokenObserver {
public:
    // The kind's key path; "" for a kind without a row.
    std::string keypath() const;
    // The base's steps, then the key path observed.
    void prepare() override;
    // The value at the key path as text; "" when a step of the path or the value is missing.
    std::optional<std::string> renderedStringForTokenString() const override;
};

class PVTitleTokenObserverAuthor : public PVTitleTokenObserverProperty {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
};

class PVTitleTokenObserverOrganization : public PVTitleTokenObserverProperty {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
};

class PVTitleTokenObserverCopyright : public PVTitleTokenObserverProperty {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
};

class PVTitleTokenObserverEmail : public PVTitleTokenObserverProperty {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
};

class PVTitleTokenObserverURL : public PVTitleTokenObserverProperty {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
};

class PVTitleTokenObserverSlideshowTitle : public PVTitleTokenObserverProperty {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
};

class PVTitleTokenObserverSlideshowSubtitle : public PVTitleTokenObserverProperty {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
};

class PVTitleTokenObserverSlideshowDescription : public PVTitleTokenObserverProperty {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
};

// The title's slide's position among the document's slides, counted from 1; "" for a slide that
// is in no document.
class PVTitleTokenObserverSlideIndex : public PVTitleTokenObserverProperty {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    std::optional<std::string> renderedStringForTokenString() const override;
};

// The number of the document's slides ("0" without a document).
class PVTitleTokenObserverSlideCount : public PVTitleTokenObserverProperty {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    std::optional<std::string> renderedStringForTokenString() const override;
};

// The plain characters of the slide's notes.
class PVTitleTokenObserverSlideNotes : public PVTitleTokenObserverProperty {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
    std::optional<std::string> renderedStringForTokenString() const override;
};

class PVTitleTokenObserverChapterName : public PVTitleTokenObserverProperty {
public:
    static const PVTitleTokenKind& kind();
    const PVTitleTokenKind* tokenKind() const override { return &kind(); }
};
