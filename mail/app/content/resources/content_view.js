// The content view's side of a message page: error reporting, the viewport,
// body padding, edge-to-edge images, collapsed quotes, attributions that
// stand outside their quotes, the selection and the attachment updates the
// application sends. Evaluated last; it ends by laying the page out.

// ---- Error reporting --------------------------------------------------------

function MCVLog(text)
{
    console.log(text);
    window.webkit.messageHandlers.MCVLog.postMessage(String(text));
}

function _mcvText(value)
{
    return value === undefined || value === null ? "" : String(value);
}

function MCVError(error)
{
    var json;
    try {
        json = JSON.stringify(error);
    } catch (e) {
        json = undefined;
    }
    var isObject = error !== null && typeof error === "object";
    window.webkit.messageHandlers.MCVError.postMessage({
        "name": isObject ? _mcvText(error.name) : typeof error,
        "message": isObject ? _mcvText(error.message) : _mcvText(error),
        "stack": isObject ? _mcvText(error.stack) : "",
        "error": json === undefined ? _mcvText(error) : json
    });
}

// A function that reports what `f` throws and throws it again. Made once
// per function; wrapping a wrapped function gives itself.
function _try_catch_wrap(f)
{
    if (f._mf_wrapped)
        return f._mf_wrapped;
    var wrapped = function () {
        try {
            f.apply(this, arguments);
        } catch (e) {
            MCVError(e);
            throw e;
        }
    };
    wrapped._mf_wrapped = wrapped;
    f._mf_wrapped = wrapped;
    return wrapped;
}

function LOCSTRING(key)
{
    var strings = _constant("localizedStrings");
    return strings && typeof strings[key] === "string" ? strings[key] : key;
}

function _constant(key)
{
    var constants = window.externalConstants;
    return constants && typeof constants.getValue === "function" ? constants.getValue(key) : undefined;
}

window.onerror = function (message) {
    MCVError(new Error(message));
};

(function () {
    var add = EventTarget.prototype.addEventListener;
    var remove = EventTarget.prototype.removeEventListener;
    EventTarget.prototype.addEventListener = function (type, listener, options) {
        return add.call(this, type, typeof listener === "function" ? _try_catch_wrap(listener) : listener, options);
    };
    EventTarget.prototype.removeEventListener = function (type, listener, options) {
        return remove.call(this, type, listener && listener._mf_wrapped ? listener._mf_wrapped : listener, options);
    };
})();

// ---- Page globals -----------------------------------------------------------

var g_edgeToEdgeRule = null;
var g_additionalBodyStyleRule = null;
var g_documentReformatter = new MailDocumentReformatter();
var g_viewportConfigurationDictionary = {};

// ---- Geometry ---------------------------------------------------------------

function addPoint(a, b)
{
    return { x: a.x + b.x, y: a.y + b.y };
}

function getElementPosition(element)
{
    var position = { x: 0, y: 0 };
    for (var node = element; node; node = node.offsetParent)
        position = addPoint(position, { x: node.offsetLeft || 0, y: node.offsetTop || 0 });
    return position;
}

function getRectForElementWithID(elementID)
{
    var element = elementID ? document.getElementById(elementID) : null;
    if (!element)
        return { x: 0, y: 0, width: 0, height: 0 };
    var position = getElementPosition(element);
    var style = window.getComputedStyle(element);
    return {
        x: position.x,
        y: position.y,
        width: parseInt(style.width, 10) || 0,
        height: parseInt(style.height, 10) || 0
    };
}

function rectForElement(element)
{
    var rect = element.getBoundingClientRect();
    return { x: rect.left, y: rect.top, width: rect.width, height: rect.height };
}

// ---- Viewport ---------------------------------------------------------------

function _getViewportMetatag()
{
    var metas = document.getElementsByTagName("meta");
    for (var i = 0; i < metas.length; ++i) {
        if (metas[i].getAttribute("name") === "viewport")
            return metas[i];
    }
    var meta = document.createElement("meta");
    meta.setAttribute("name", "viewport");
    var head = document.head;
    if (!head) {
        head = document.createElement("head");
        document.documentElement.insertBefore(head, document.documentElement.firstChild);
    }
    head.appendChild(meta);
    return meta;
}

function _updateViewportMetatag()
{
    var content = "";
    var width = g_viewportConfigurationDictionary["viewport-width"];
    if (width)
        content += "width = " + width;
    var scale = g_viewportConfigurationDictionary["initial-scale"];
    if (scale)
        content += ", initial-scale = " + scale;
    _getViewportMetatag().setAttribute("content", content);
}

function getViewportWidth()
{
    var metas = document.getElementsByTagName("meta");
    for (var i = 0; i < metas.length; ++i) {
        if (metas[i].getAttribute("name") !== "viewport")
            continue;
        var width = /width\s*=\s*(-?\d+)/.exec(metas[i].getAttribute("content") || "");
        return width ? parseInt(width[1], 10) : NaN;
    }
    return NaN;
}

function setViewportWidth(width)
{
    if (width === getViewportWidth())
        return;
    g_viewportConfigurationDictionary["viewport-width"] = width;
    _updateViewportMetatag();
}

function setInitialScale(scale)
{
    g_viewportConfigurationDictionary["initial-scale"] = scale;
    _updateViewportMetatag();
}

// ---- Formatting style sheet and padding -------------------------------------

function prepareBaseFormattingStylesheet()
{
    if (g_additionalBodyStyleRule)
        return;
    var head = document.head || _getViewportMetatag().parentNode;
    var style = document.createElement("style");
    style.setAttribute("type", "text/css");
    style.setAttribute("title", "x-corvex-mail-formatting");
    head.insertBefore(style, head.firstChild);
    var sheet = style.sheet;
    sheet.insertRule("BODY {}", 0);
    g_additionalBodyStyleRule = sheet.cssRules[0];
    sheet.insertRule(".x-corvex-edge-to-edge {}", 0);
    g_edgeToEdgeRule = sheet.cssRules[0];
}

function _bodyHas100PercentWidth()
{
    var body = document.body;
    var sheets = document.styleSheets;
    for (var i = 0; i < sheets.length; ++i) {
        var rules;
        try {
            rules = sheets[i].cssRules;
        } catch (e) {
            continue;
        }
        for (var j = 0; rules && j < rules.length; ++j) {
            var rule = rules[j];
            if (!rule.selectorText || !rule.style)
                continue;
            var matches = false;
            try {
                matches = body.matches(rule.selectorText);
            } catch (e) {
                matches = false;
            }
            if (matches && (rule.style.getPropertyValue("width") === "100%" ||
                            rule.style.getPropertyValue("min-width") === "100%"))
                return true;
        }
    }
    return false;
}

function updatePadding()
{
    if (!g_additionalBodyStyleRule)
        return;
    var style = g_additionalBodyStyleRule.style;
    style.cssText = "";
    var important = _constant("useWideLayout") === true && !_bodyHas100PercentWidth();
    style.setProperty("padding", _mcvText(_constant("padding")), important ? "important" : "");
    updateEdgeToEdgeStyle(false);
}

// ---- Edge-to-edge images ----------------------------------------------------

function _bodyPaddingPixels()
{
    var style = window.getComputedStyle(document.body);
    return { left: parseInt(style.paddingLeft, 10), right: parseInt(style.paddingRight, 10) };
}

function nodeHasAncestorWithTag(node, tagName)
{
    for (var parent = node.parentElement; parent; parent = parent.parentElement) {
        if (parent.tagName === tagName)
            return true;
    }
    return false;
}

function elementQualifiesForEdgeToEdgeStyling(element)
{
    if (element.style.position === "static")
        return false;
    if (element.hasAttribute("width") && !element.hasAttribute("corvex-width"))
        return false;
    return !nodeHasAncestorWithTag(element, "BLOCKQUOTE") && !nodeHasAncestorWithTag(element, "TABLE");
}

function applyEdgeToEdgeStylingToNodeIfNeeded(image)
{
    var paddings = _bodyPaddingPixels();
    var viewportWidth = getViewportWidth();
    if (isNaN(paddings.left) || isNaN(paddings.right) || isNaN(viewportWidth))
        return;
    image.classList.remove("x-corvex-edge-to-edge");
    image.classList.remove("x-corvex-wide-margin-edge-to-edge");
    if (image.naturalWidth < viewportWidth - paddings.left - paddings.right || !elementQualifiesForEdgeToEdgeStyling(image))
        return;
    image.classList.add(paddings.left > 30 && paddings.right > 30 ? "x-corvex-wide-margin-edge-to-edge" : "x-corvex-edge-to-edge");
    image.removeAttribute("width");
    image.removeAttribute("height");
}

function applyEdgeToEdgeStylingToNodeWhenComplete(image)
{
    if (!elementQualifiesForEdgeToEdgeStyling(image))
        return;
    if (image.complete) {
        applyEdgeToEdgeStylingToNodeIfNeeded(image);
        return;
    }
    if (image.hasAttribute("x-corvex-pending-edge-to-edge"))
        return;
    image.setAttribute("x-corvex-pending-edge-to-edge", "");
    var loaded = function () {
        image.removeEventListener("load", loaded);
        image.removeAttribute("x-corvex-pending-edge-to-edge");
        applyEdgeToEdgeStylingToNodeIfNeeded(image);
    };
    image.addEventListener("load", loaded);
}

function updateImagesNeedingEdgeToEdgeStyling()
{
    var images = Array.prototype.slice.call(document.images);
    images.forEach(applyEdgeToEdgeStylingToNodeWhenComplete);
}

function updateEdgeToEdgeStyle(reportImages)
{
    if (g_edgeToEdgeRule && document.body) {
        var paddings = _bodyPaddingPixels();
        if (!isNaN(paddings.left) && !isNaN(paddings.right)) {
            g_edgeToEdgeRule.style.setProperty("width", "calc(100% + " + paddings.left + "px + " + paddings.right + "px)");
            g_edgeToEdgeRule.style.setProperty("margin-left", "-" + paddings.left + "px");
        }
    }
    updateImagesNeedingEdgeToEdgeStyling();
    if (!reportImages)
        return;
    var found = [];
    Array.prototype.forEach.call(document.images, function (image) {
        var source = image.getAttribute("src") || "";
        if (source.indexOf("cid:") !== 0)
            return;
        var contentID = source.substring(4);
        if (!image.id)
            image.id = contentID;
        found.push({ "src": source, "elementID": image.id, "contentID": contentID });
    });
    if (found.length)
        window.webkit.messageHandlers.FoundImageCIDAttachments.postMessage(found);
}

// ---- Relative heights -------------------------------------------------------

// A body that lays out to almost nothing is usually one whose content says
// height: 100% of a parent without a height; it gets a page of height.
function fixRelativeElementHeights()
{
    var body = document.body;
    if (!body || body.offsetHeight >= 5)
        return;
    var elements = Array.prototype.slice.call(body.getElementsByTagName("*"));
    for (var i = 0; i < elements.length; ++i) {
        var element = elements[i];
        var display = element.style.display;
        element.style.display = "none";
        var changed = false;
        if (element.getAttribute("height") === "100%") {
            element.setAttribute("height", "900");
            changed = true;
        }
        var height = window.getComputedStyle(element).height;
        if (height === "100%" || height === "auto") {
            element.style.height = "900px";
            changed = true;
        }
        element.style.display = display;
        if (changed)
            return;
    }
}

// ---- Outdented attributions -------------------------------------------------

function quoteDepth(element)
{
    var depth = 0;
    for (var node = element; node; node = node.parentElement) {
        if (node.tagName === "BLOCKQUOTE")
            ++depth;
    }
    return depth;
}

function _isBlankText(node)
{
    return node.nodeType === Node.TEXT_NODE && !/\S/.test(node.data);
}

function fixOutdentedAttributions()
{
    var source = _constant("outdentedAttributionsPattern");
    if (!source)
        return;
    var pattern = new RegExp(source, "i");
    var quotes = Array.prototype.slice.call(document.getElementsByTagName("blockquote"));
    var previousDepth = 0;
    quotes.forEach(function (quote) {
        var depth = quoteDepth(quote);
        if (depth > previousDepth)
            _fixAttributionBeforeQuote(quote, pattern);
        previousDepth = depth;
    });
}

function _fixAttributionBeforeQuote(quote, pattern)
{
    var start = quote.previousElementSibling || (quote.parentElement && quote.parentElement.previousElementSibling);
    var collected = [];
    var counted = 0;
    var matched = false;
    for (var node = start; node && counted < 4; node = node.previousSibling) {
        if (node.nodeType === Node.ELEMENT_NODE && node.getAttribute("__corvex_fixed_attribute") === "true")
            break;
        collected.unshift(node);
        if (_isBlankText(node))
            continue;
        ++counted;
        if (pattern.test(node.textContent || "")) {
            matched = true;
            break;
        }
    }
    if (!matched)
        return;
    var attributionQuote = document.createElement("blockquote");
    attributionQuote.setAttribute("type", "cite");
    attributionQuote.setAttribute("__corvex_fixed_attribute", "true");
    collected[0].parentNode.insertBefore(attributionQuote, collected[0]);
    collected.forEach(function (node) { attributionQuote.appendChild(node); });
}

// ---- Outlook-style quotes ---------------------------------------------------

function isMicrosoftParagraphElement(element)
{
    if (!element || element.nodeType !== Node.ELEMENT_NODE || element.localName !== "p")
        return false;
    var classes = Array.prototype.slice.call(element.classList);
    if (classes.some(function (name) { return name.toLowerCase() === "msonormal"; }))
        return true;
    var parent = element.parentElement;
    return !!parent && (parent.getAttribute("style") || "").indexOf("mso-element") === 0;
}

function mightBeAMicrosoftQuoteSeparatorLine(element)
{
    if (!element || element.nodeType !== Node.ELEMENT_NODE || element.localName !== "div")
        return false;
    return element.style.borderTop !== "" && element.style.paddingTop !== "";
}

function _startsWithMicrosoftParagraph(element)
{
    var first = element.firstElementChild;
    if (!first)
        return false;
    if (isMicrosoftParagraphElement(first))
        return true;
    for (var node = first; node && node.localName === "div" && node.children.length === 1; node = node.firstElementChild) {
        if (isMicrosoftParagraphElement(node.firstElementChild))
            return true;
    }
    return false;
}

function isTopLevelOutlookBlockquoteElement(element)
{
    return element.localName === "div" && !nodeHasAncestorWithTag(element, "BLOCKQUOTE") &&
        mightBeAMicrosoftQuoteSeparatorLine(element) && _startsWithMicrosoftParagraph(element);
}

// Nodes whose contents are part of a quote however they look.
function _isQuoteFurniture(node)
{
    return node.nodeType === Node.ELEMENT_NODE &&
        (node.tagName === "O:P" || mightBeAMicrosoftQuoteSeparatorLine(node) || isMicrosoftParagraphElement(node));
}

function _isQuoteContainerOrBlank(node)
{
    if (node.nodeType === Node.TEXT_NODE)
        return _isBlankText(node);
    if (node.nodeType !== Node.ELEMENT_NODE)
        return true;
    return ["DIV", "BLOCKQUOTE", "Q", "SPAN", "P"].indexOf(node.tagName) >= 0;
}

// The first node after `start` inside `parent` that is content of the reply
// rather than of the quote; null when there is none.
function _firstNonQuoteNodeAfter(start, parent)
{
    var walker = document.createTreeWalker(parent, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    walker.currentNode = start;
    var node = walker.firstChild() || _nextOutside(walker, parent);
    while (node) {
        if (_isQuoteFurniture(node)) {
            node = _nextOutside(walker, parent);
            continue;
        }
        if (!_isQuoteContainerOrBlank(node))
            return node;
        node = walker.nextNode();
    }
    return null;
}

// The walker's next node that is not inside its current node.
function _nextOutside(walker, root)
{
    for (var node = walker.currentNode; node && node !== root; node = node.parentNode) {
        if (node.nextSibling) {
            walker.currentNode = node.nextSibling;
            return walker.currentNode;
        }
    }
    return null;
}

function _wrapRangeInOutlookBlockquote(range)
{
    var wrapper = document.createElement("div");
    wrapper.className = "x-corvex-outlook-blockquote";
    wrapper.appendChild(range.extractContents());
    // Where the contents were, so that the reply around them keeps its order.
    range.insertNode(wrapper);
    return wrapper;
}

function collectTopLevelOutlookBlockquotes(body)
{
    var wrappers = [];
    if (body.querySelector(".MsoNormal, .WordSection1")) {
        var starts = [];
        Array.prototype.forEach.call(body.getElementsByTagName("div"), function (div) {
            if (!isTopLevelOutlookBlockquoteElement(div))
                return;
            var start = div;
            while (start.parentElement && start.parentElement !== body && !start.previousElementSibling &&
                   !start.nextElementSibling)
                start = start.parentElement;
            if (starts.indexOf(start) < 0)
                starts.push(start);
        });
        var ranges = starts.map(function (start, index) {
            var range = document.createRange();
            range.setStartBefore(start);
            var next = starts[index + 1];
            if (next && next.parentNode) {
                range.setEndBefore(next);
                return range;
            }
            var parent = start.parentNode;
            var content = _firstNonQuoteNodeAfter(start, parent);
            var child = content;
            while (child && child.parentNode !== parent)
                child = child.parentNode;
            var last = child ? child.previousElementSibling : parent.lastElementChild;
            if (last && (last === start || start.compareDocumentPosition(last) & Node.DOCUMENT_POSITION_FOLLOWING))
                range.setEndAfter(last);
            else
                range.setEndAfter(start);
            return range;
        });
        ranges.forEach(function (range) { wrappers.push(_wrapRangeInOutlookBlockquote(range)); });
    }

    var rule = body.getElementsByTagName("hr")[0];
    if (rule && (document.getElementById("x_divRplyFwdMsg") || document.getElementById("divRplyFwdMsg"))) {
        var end = rule;
        while (end.nextElementSibling && end.nextElementSibling.tagName === "DIV")
            end = end.nextElementSibling;
        var range = document.createRange();
        range.setStartBefore(rule);
        range.setEndAfter(end);
        wrappers.push(_wrapRangeInOutlookBlockquote(range));
    }
    return wrappers;
}

// ---- Collapsing quotes ------------------------------------------------------

var kBlockquotePreviewClipLimit = 42;

function _rangeText(range)
{
    return typeof range.text === "function" ? range.text() : range.toString().replace(/\s+/g, "");
}

function _hasNoTextBetween(first, second)
{
    var range = document.createRange();
    range.setStartAfter(first);
    range.setEndBefore(second);
    return _rangeText(range) === "";
}

function _nextQuoteWithoutTextBetween(element)
{
    var next = element.nextElementSibling;
    return next && next.tagName === "BLOCKQUOTE" && _hasNoTextBetween(element, next) ? next : null;
}

function _moveSiblingsThrough(container, first, last)
{
    var node = first;
    for (;;) {
        var following = node.nextSibling;
        container.appendChild(node);
        if (node === last || !following)
            return;
        node = following;
    }
}

function _visibleText(node)
{
    if (node.nodeType === Node.TEXT_NODE)
        return node.data;
    if (node.nodeType !== Node.ELEMENT_NODE || window.getComputedStyle(node).display === "none")
        return "";
    var text = "";
    for (var child = node.firstChild; child; child = child.nextSibling)
        text += _visibleText(child);
    return text;
}

function _hasVisibleTextAfter(node)
{
    for (var current = node; current && current !== document.body && current !== document.documentElement;
         current = current.parentNode) {
        for (var sibling = current.nextSibling; sibling; sibling = sibling.nextSibling) {
            if (/\S/.test(_visibleText(sibling)))
                return true;
        }
    }
    return false;
}

function shouldCollapseBlockquoteElement(quote)
{
    var lines = 0;
    var characters = 0;
    var walker = document.createTreeWalker(quote, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.nodeType === Node.TEXT_NODE)
            characters += node.data.length;
        else if (node.tagName === "BR")
            ++lines;
        else if (!node.firstElementChild && window.getComputedStyle(node).display === "block")
            ++lines;
        if (lines > 5 || characters > 350)
            return true;
    }
    return false;
}

function _lineRectsOfElement(element)
{
    var rects = [];
    var walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
        var range = document.createRange();
        range.selectNodeContents(node);
        if (typeof range.getClientRects !== "function")
            continue;
        Array.prototype.forEach.call(range.getClientRects(), function (rect) { rects.push(rect); });
    }
    return rects;
}

function clipBlockquotePreviewElement(element, fromTop)
{
    var box = element.getBoundingClientRect();
    if (box.height <= kBlockquotePreviewClipLimit)
        return;
    var lines = _lineRectsOfElement(element);
    var cut = null;
    if (fromTop) {
        lines.forEach(function (line) {
            if (line.top >= box.top + kBlockquotePreviewClipLimit && (cut === null || line.top < cut))
                cut = line.top;
        });
    } else {
        lines.forEach(function (line) {
            if (line.bottom <= box.bottom - kBlockquotePreviewClipLimit && (cut === null || line.bottom > cut))
                cut = line.bottom;
        });
    }
    if (cut === null)
        return;
    var height = Math.round(fromTop ? cut - box.top : box.bottom - cut);
    element.style.setProperty("height", height + "px", "important");
    element.style.setProperty("overflow", "hidden", "important");
    if (!fromTop)
        element.scrollTop = element.scrollHeight;
}

function expandQuoteButtonTapped(quote, button)
{
    window.webkit.messageHandlers.ExpandQuoteButtonTappedWithYOffset.postMessage({
        "preOffsetTop": quote.getAttribute("preOffsetTop"),
        "currentOffsetTop": getElementPosition(button).y
    });
}

function _previewCopy(quote)
{
    var holder = document.createElement("div");
    holder.style.overflow = "hidden";
    var copy = quote.cloneNode(true);
    copy.style.removeProperty("display");
    // The copies come first in the document: with the quote's IDs they would
    // be what the application's calls by element ID find.
    copy.removeAttribute("id");
    Array.prototype.forEach.call(copy.querySelectorAll("[id]"), function (element) { element.removeAttribute("id"); });
    holder.appendChild(copy);
    return holder;
}

function collapseBlockquote(quote, withPreview)
{
    quote.setAttribute("preOffsetHeight", quote.offsetHeight);
    if (withPreview) {
        var link = document.createElement("a");
        link.setAttribute("href", "#");
        link.className = "_CorvexShowQuotedContentButton";
        link.setAttribute("draggable", "false");
        link.addEventListener("dragstart", function (event) { event.preventDefault(); });
        var head = _previewCopy(quote);
        var label = document.createElement("div");
        label.className = "button";
        label.textContent = LOCSTRING("SHOW_QUOTED_CONTENT");
        var tail = _previewCopy(quote);
        link.appendChild(head);
        link.appendChild(label);
        link.appendChild(tail);
        quote.parentNode.insertBefore(link, quote);
        clipBlockquotePreviewElement(head, true);
        clipBlockquotePreviewElement(tail, false);
        link.addEventListener("click", function (event) {
            event.preventDefault();
            expandQuoteButtonTapped(quote, link);
        });
    }
    quote.style.display = "none";
}

function findAndCollapseBlockquotes()
{
    var outlookQuotes = collectTopLevelOutlookBlockquotes(document.body);
    if (outlookQuotes.length) {
        outlookQuotes.forEach(function (quote) { collapseBlockquote(quote, false); });
        return;
    }

    var quotes = [];
    Array.prototype.forEach.call(document.getElementsByTagName("blockquote"), function (quote) {
        var outermost = quote;
        for (var node = quote.parentElement; node; node = node.parentElement) {
            if (node.tagName === "BLOCKQUOTE")
                outermost = node;
        }
        if (quotes.indexOf(outermost) < 0)
            quotes.push(outermost);
    });
    quotes.forEach(function (quote) { quote.setAttribute("preOffsetTop", getElementPosition(quote).y); });

    var grouped = [];
    var groups = [];
    quotes.forEach(function (quote) {
        if (grouped.indexOf(quote) >= 0)
            return;
        grouped.push(quote);
        var next = _nextQuoteWithoutTextBetween(quote);
        if (!next) {
            groups.push(quote);
            return;
        }
        var group = document.createElement("div");
        quote.parentNode.insertBefore(group, quote);
        group.setAttribute("preOffsetTop", getElementPosition(group).y);
        while (next) {
            _moveSiblingsThrough(group, group.nextSibling, next);
            grouped.push(next);
            next = _nextQuoteWithoutTextBetween(group);
        }
        groups.push(group);
    });

    groups.forEach(function (group, index) {
        if (index === groups.length - 1 && !_hasVisibleTextAfter(group))
            collapseBlockquote(group, false);
        else if (shouldCollapseBlockquoteElement(group))
            collapseBlockquote(group, true);
    });
}

// ---- Selection --------------------------------------------------------------

function startObservingSelection()
{
    document.addEventListener("selectionchange", function () {
        var selection = window.getSelection();
        var contents = document.createElement("div");
        for (var i = 0; selection && i < selection.rangeCount; ++i)
            contents.appendChild(selection.getRangeAt(i).cloneContents());
        if (!contents.textContent) {
            window.webkit.messageHandlers.TextSelected.postMessage("");
            return;
        }
        Array.prototype.slice.call(contents.querySelectorAll("a")).forEach(function (link) {
            if (link.getAttribute("x-corvex-data-detectors") !== "true")
                return;
            var span = document.createElement("span");
            span.innerHTML = link.innerHTML;
            link.parentNode.replaceChild(span, link);
        });
        window.webkit.messageHandlers.TextSelected.postMessage(contents.innerHTML);
    });
}

// ---- Attachment updates from the application --------------------------------

function refreshImageWithContentID(contentID)
{
    var wanted = ("cid:" + contentID).toUpperCase();
    var images = document.images;
    for (var i = 0; i < images.length; ++i) {
        var source = images[i].getAttribute("src") || "";
        if (source.toUpperCase() === wanted) {
            images[i].setAttribute("src", source + "?x-corvex-mail-forceupdate");
            return;
        }
    }
}

function imageAttachmentNodeFinishedDownloading(elementID, html)
{
    var element = document.getElementById(elementID);
    if (!element || element.localName !== "attachment")
        return;
    element.outerHTML = html;
    var replacement = document.getElementById(elementID);
    if (!replacement)
        return;
    if (replacement.localName === "img")
        applyEdgeToEdgeStylingToNodeWhenComplete(replacement);
    replacement.addEventListener("click", function () {
        window.webkit.messageHandlers.AttachmentNodeWasTapped.postMessage({
            "element_id": elementID,
            "rect": getRectForElementWithID(elementID)
        });
    });
}

function replaceNodeWithSrcWithHTML(source, html)
{
    var target = null;
    var images = document.images;
    for (var i = 0; i < images.length && !target; ++i) {
        if (images[i].getAttribute("src") === source)
            target = images[i];
    }
    if (!target) {
        var all = document.getElementsByTagName("*");
        for (var j = 0; j < all.length && !target; ++j) {
            if (all[j].getAttribute("src") === source)
                target = all[j];
        }
    }
    var replacement = _firstNodeOfHTML(html);
    if (target && replacement && target.parentNode)
        target.parentNode.replaceChild(replacement, target);
}

function attachmentsInRange(range)
{
    var found = {};
    var entry = function (element) {
        var rect = element.getBoundingClientRect();
        return [element, { x: rect.left, y: rect.top, width: rect.width, height: rect.height }];
    };
    Array.prototype.forEach.call(document.getElementsByTagName("attachment"), function (element) {
        if (element.id && range.isPointInRange(element, 0))
            found[element.id] = entry(element);
    });
    Array.prototype.forEach.call(document.images, function (image) {
        var source = image.getAttribute("src") || "";
        if (source.indexOf("cid:") === 0 && range.isPointInRange(image, 0))
            found[source.substring(4)] = entry(image);
    });
    return found;
}

// ---- Load sequence ----------------------------------------------------------

function _constantsChanged(keys)
{
    if (keys.indexOf("padding") >= 0)
        updatePadding();
    if (keys.indexOf("viewport-width") >= 0) {
        var documentWidth = g_documentReformatter.currentDocumentViewportWidth();
        var width = _constant("viewport-width");
        setViewportWidth(width);
        if (width !== documentWidth)
            g_documentReformatter.reformat();
    }
}

function message_on_document_load()
{
    setViewportWidth(_constant("viewport-width"));
    setInitialScale(_constant("initial-scale"));
    prepareBaseFormattingStylesheet();
    updatePadding();
    if (window.externalConstants)
        window.externalConstants.onChangeCallback = _try_catch_wrap(_constantsChanged);
    fixOutdentedAttributions();
    updateEdgeToEdgeStyle(true);
    if (_constant("collapseQuotedContent") === true)
        findAndCollapseBlockquotes();
    fixRelativeElementHeights();
    g_documentReformatter.loggingEnabled = true;
    g_documentReformatter.reformat();
    startObservingSelection();
}

_try_catch_wrap(message_on_document_load)();
