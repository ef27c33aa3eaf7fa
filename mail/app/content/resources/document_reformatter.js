// MailDocumentReformatter: makes a message laid out for a wider screen fit
// the viewport width. It changes inline CSS properties only (and wraps the
// elements it scales), records every change and can undo them all, so each
// reformat starts again from the document's own layout.

var MDR_LOG_INFO = 0;
var MDR_LOG_WARNING = 1;
var MDR_LOG_ERROR = 2;

// Elements this narrow are left out of the metrics.
var MDR_SMALL_ELEMENT_WIDTH = 10;
// An element is fixed only when it passes the goal by more than this.
var MDR_OVERFLOW_TOLERANCE = 10;
var MDR_TRANSFORM_WRAPPER_CLASS = "x-corvex-transform-wrapper";
var MDR_FIXABLE_TAGS = ["BODY", "DIV", "TABLE", "TD", "TR", "SPAN", "IMG", "BLOCKQUOTE", "UL", "LI", "FORM", "PRE",
    "FOOTER", "CENTER"];

function _mdrConstant(key)
{
    var constants = window.externalConstants;
    return constants && typeof constants.getValue === "function" ? constants.getValue(key) : undefined;
}

// One recorded change: an inline CSS property of an element (or, with no
// property, only the clean-up, for changes that are not CSS).
function ReformatterChange(element, property, value, priority, cleanup)
{
    this.element = element;
    this.property = property;
    this.value = value;
    this.priority = priority || "";
    this.cleanup = cleanup || null;
    this.previousValue = "";
    this.previousPriority = "";
}

ReformatterChange.prototype.apply = function ()
{
    if (!this.property)
        return;
    var style = this.element.style;
    this.previousValue = style.getPropertyValue(this.property);
    this.previousPriority = style.getPropertyPriority(this.property);
    style.setProperty(this.property, this.value, this.priority);
};

ReformatterChange.prototype.rollback = function ()
{
    if (this.property) {
        var style = this.element.style;
        if (this.previousValue)
            style.setProperty(this.property, this.previousValue, this.previousPriority);
        else
            style.removeProperty(this.property);
    }
    if (this.cleanup)
        this.cleanup();
};

function MailDocumentReformatter()
{
    this.goalViewportWidth = 0;
    this.maximumWidth = 0;
    this.loggingEnabled = false;
    this.reformattedWidth = 0;
    this._appliedChanges = [];
    this._lastResizedElement = null;
    this._lastRescaledElement = null;
}

MailDocumentReformatter.prototype._log = function (text, level)
{
    level = level || MDR_LOG_INFO;
    if (this.loggingEnabled || level > MDR_LOG_INFO)
        MCVLog("[MDR]: " + text);
};

MailDocumentReformatter.prototype._shouldSkipReformatting = function ()
{
    if (_mdrConstant("shouldSkipReformatting") === true)
        return true;
    var metas = document.getElementsByTagName("meta");
    for (var i = 0; i < metas.length; ++i) {
        if (metas[i].getAttribute("name") === "x-corvex-disable-message-reformatting")
            return true;
    }
    return false;
};

MailDocumentReformatter.prototype.currentDocumentViewportWidth = function ()
{
    var bodyWidth = document.body ? document.body.clientWidth : 0;
    var documentWidth = document.documentElement ? document.documentElement.clientWidth : 0;
    return Math.max(bodyWidth, documentWidth);
};

MailDocumentReformatter.prototype.reformat = function ()
{
    if (this._shouldSkipReformatting()) {
        this._log("Skipping reformatting.", MDR_LOG_WARNING);
        return false;
    }
    if (this.reformattedWidth > 0)
        this.rollbackAllChanges();

    var changed = false;
    this.goalViewportWidth = Number(_mdrConstant("viewport-width"));
    var currentWidth = this.currentDocumentViewportWidth();
    if (currentWidth > this.goalViewportWidth) {
        this._log("Reformat is necessary. Goal: " + this.goalViewportWidth + ", actual: " + currentWidth);
        this._updateMetrics();
        var zoomFactor = this.goalViewportWidth / this.maximumWidth;
        this._log("Should rescale (zoomFactor: " + zoomFactor + "): " + (zoomFactor < 1 ? "YES" : "NO"));
        if (zoomFactor < 1) {
            changed = this.rescaleDocument();
            if (changed)
                this.reformattedWidth = this.goalViewportWidth;
        }
    }
    window.webkit.messageHandlers.FinishedReformattingMessage.postMessage(changed);
    return changed;
};

// Undone newest first: when one property was changed twice, only the first
// change holds the document's own value.
MailDocumentReformatter.prototype.rollbackAllChanges = function ()
{
    this._log("Rolling back [" + this._appliedChanges.length + "] reformatted changes...");
    this._rollbackChanges(this._appliedChanges);
    this._appliedChanges = [];
    this._lastResizedElement = null;
    this._lastRescaledElement = null;
    this.reformattedWidth = this.currentDocumentViewportWidth();
};

MailDocumentReformatter.prototype._rollbackChanges = function (changes)
{
    for (var i = changes.length - 1; i >= 0; --i)
        changes[i].rollback();
};

MailDocumentReformatter.prototype._setPropertyOnElement = function (element, property, value, priority, cleanup)
{
    var change = new ReformatterChange(element, property, value, priority, cleanup);
    change.apply();
    this._appliedChanges.push(change);
    return change;
};

MailDocumentReformatter.prototype._iterateAllDocumentElements = function (callback)
{
    var body = document.body;
    if (!body)
        return;
    if (callback(body) === false)
        return;
    var elements = body.getElementsByTagName("*");
    var snapshot = Array.prototype.slice.call(elements);
    for (var i = 0; i < snapshot.length; ++i) {
        if (callback(snapshot[i]) === false)
            return;
    }
};

MailDocumentReformatter.prototype._elementIsContainedInTable = function (element)
{
    return this._enclosingTable(element) !== null;
};

MailDocumentReformatter.prototype._enclosingTable = function (element)
{
    for (var node = element.parentElement; node; node = node.parentElement) {
        if (node.tagName === "TABLE")
            return node;
    }
    return null;
};

MailDocumentReformatter.prototype._rectForElement = function (element)
{
    var rect = element.getBoundingClientRect();
    var scrollX = window.scrollX || 0;
    var scrollY = window.scrollY || 0;
    return {
        left: rect.left + scrollX,
        top: rect.top + scrollY,
        width: rect.width,
        height: rect.height,
        right: rect.left + scrollX + rect.width,
        bottom: rect.top + scrollY + rect.height
    };
};

MailDocumentReformatter.prototype._getSpilloverBoundingClientRect = function (element)
{
    var right = 0;
    var bottom = 0;
    var inside = element.getElementsByTagName("*");
    for (var i = 0; i < inside.length; ++i) {
        var rect = this._rectForElement(inside[i]);
        right = Math.max(right, rect.right);
        bottom = Math.max(bottom, rect.bottom);
    }
    return { right: right, bottom: bottom };
};

MailDocumentReformatter.prototype._updateMetrics = function ()
{
    var maximumWidth = 0;
    var reformatter = this;
    this._iterateAllDocumentElements(function (element) {
        var rect = reformatter._rectForElement(element);
        if (rect.width > MDR_SMALL_ELEMENT_WIDTH)
            maximumWidth = Math.max(maximumWidth, rect.left + rect.width);
    });
    this.maximumWidth = maximumWidth;
};

MailDocumentReformatter.prototype._shouldReformatElement = function (element)
{
    if (MDR_FIXABLE_TAGS.indexOf(element.tagName) < 0)
        return false;
    var rect = this._rectForElement(element);
    return rect.right - this.goalViewportWidth > MDR_OVERFLOW_TOLERANCE;
};

MailDocumentReformatter.prototype._isEdgeToEdgeImage = function (element)
{
    if (element.tagName !== "IMG")
        return false;
    return element.hasAttribute("x-corvex-pending-edge-to-edge") ||
        element.classList.contains("x-corvex-edge-to-edge") ||
        element.classList.contains("x-corvex-wide-margin-edge-to-edge");
};

MailDocumentReformatter.prototype._resizeElement = function (element, width, height)
{
    if (this._isEdgeToEdgeImage(element))
        return false;
    this._log(" - Resizing <" + element.tagName + "> element: width: " + width);
    this._setPropertyOnElement(element, "width", width + "px", "important");
    if (height !== undefined && height !== null && !isNaN(height))
        this._setPropertyOnElement(element, "height", height + "px", "important");
    return true;
};

MailDocumentReformatter.prototype._rescaleElement = function (element, scale)
{
    if (element.classList.contains(MDR_TRANSFORM_WRAPPER_CLASS)) {
        this._log("Tried to rescale already scaled transform wrapper", MDR_LOG_WARNING);
        return false;
    }
    if (element.parentElement === document.documentElement || this._isEdgeToEdgeImage(element))
        return false;

    var firstChange = this._appliedChanges.length;
    if (window.getComputedStyle(element).display === "inline")
        this._setPropertyOnElement(element, "display", "inline-block", "important");

    var rect = this._rectForElement(element);
    var widthAttribute = element.getAttribute("width");
    var width = widthAttribute !== null && !isNaN(parseFloat(widthAttribute)) ? parseFloat(widthAttribute) : rect.width;
    this._resizeElement(element, width, rect.height);

    this._setPropertyOnElement(element, "transform-origin", "0 0");
    this._setPropertyOnElement(element, "transform", "scale(" + scale + ")");

    var wrapper = document.createElement("div");
    wrapper.className = MDR_TRANSFORM_WRAPPER_CLASS;
    element.parentNode.insertBefore(wrapper, element);
    wrapper.appendChild(element);
    var height = element.clientHeight * scale;
    this._log(" - Rescaling <" + element.tagName + "> element: height: " + height);
    this._setPropertyOnElement(wrapper, "height", height + "px", "", function () {
        if (wrapper.parentNode) {
            wrapper.parentNode.insertBefore(element, wrapper);
            wrapper.parentNode.removeChild(wrapper);
        }
    });

    this._rescaleAgainWhenImagesLoad(element, scale, firstChange);
    return this._appliedChanges.length > firstChange;
};

// Images that were still loading change the element's size: once the last
// of them has loaded, this rescale is undone and done again.
MailDocumentReformatter.prototype._rescaleAgainWhenImagesLoad = function (element, scale, firstChange)
{
    var images = element.tagName === "IMG" ? [element] : Array.prototype.slice.call(element.getElementsByTagName("img"));
    var pending = images.filter(function (image) { return !image.complete; });
    if (!pending.length)
        return;
    var changes = this._appliedChanges.slice(firstChange);
    var remaining = pending.length;
    var reformatter = this;
    var loaded = function () {
        if (--remaining > 0)
            return;
        // A roll-back of the whole document since then already undid them.
        if (reformatter._appliedChanges.indexOf(changes[0]) < 0)
            return;
        reformatter._rollbackChanges(changes);
        reformatter._appliedChanges = reformatter._appliedChanges.filter(function (change) {
            return changes.indexOf(change) < 0;
        });
        reformatter._rescaleElement(element, scale);
    };
    pending.forEach(function (image) {
        var once = function () {
            image.removeEventListener("load", once);
            image.removeEventListener("error", once);
            loaded();
        };
        image.addEventListener("load", once);
        image.addEventListener("error", once);
    });
};

MailDocumentReformatter.prototype._bodyPaddings = function ()
{
    var style = window.getComputedStyle(document.body);
    return {
        left: parseFloat(style.paddingLeft) || 0,
        right: parseFloat(style.paddingRight) || 0
    };
};

// One pass: the first element that overflows is fixed. Answers "changed",
// "end" (nothing overflows) or "stop" (an element that cannot be fixed).
MailDocumentReformatter.prototype._rescalePass = function ()
{
    var reformatter = this;
    var found = null;
    this._iterateAllDocumentElements(function (element) {
        if (reformatter._shouldReformatElement(element)) {
            found = element;
            return false;
        }
        return true;
    });
    if (!found) {
        this._log("Hit the end of the document without finding an element to reformat.");
        return "end";
    }

    var element = found;
    var rect = this._rectForElement(element);
    var width = rect.width;
    var height = rect.height;
    if (this._elementIsContainedInTable(element)) {
        this._log("Found a stray element inside of a table...");
        var table = this._enclosingTable(element);
        var spillover = this._getSpilloverBoundingClientRect(table);
        if (spillover.right - this.goalViewportWidth > MDR_OVERFLOW_TOLERANCE) {
            this._log("Found <TABLE> element to reformat.");
            var tableWidth = Math.floor(spillover.right);
            this._setWidthAttribute(table, tableWidth);
            element = table;
            rect = this._rectForElement(table);
            width = tableWidth;
            height = rect.height;
        }
    }

    var paddings = this._bodyPaddings();
    var isBody = element === document.body;
    var availableWidth = isBody ? this.goalViewportWidth - paddings.left - paddings.right
                                : this.goalViewportWidth - paddings.left - paddings.right - rect.left;
    if (availableWidth <= 0) {
        this._log("Found element that could not be sanely rescaled.", MDR_LOG_WARNING);
        return "stop";
    }

    var resize = function () {
        if (element === reformatter._lastResizedElement)
            return false;
        var newHeight = element.tagName === "IMG" && width > 0 ? height * availableWidth / width : undefined;
        if (!reformatter._resizeElement(element, availableWidth, newHeight))
            return false;
        reformatter._lastResizedElement = element;
        return true;
    };
    var rescale = function () {
        if (element === reformatter._lastRescaledElement)
            return false;
        if (!reformatter._rescaleElement(element, availableWidth / (width + rect.left)))
            return false;
        reformatter._lastRescaledElement = element;
        return true;
    };
    var fixes = isBody ? [resize] : element.tagName === "TABLE" ? [rescale, resize] : [resize, rescale];
    for (var i = 0; i < fixes.length; ++i) {
        if (fixes[i]())
            return "changed";
    }
    this._log("Hit the same element. Stopping reformatting.", MDR_LOG_WARNING);
    return "stop";
};

// The table's own "width" attribute is changed too; the change is recorded
// so that a roll-back restores it with the rest.
MailDocumentReformatter.prototype._setWidthAttribute = function (table, width)
{
    var previous = table.getAttribute("width");
    table.setAttribute("width", width);
    this._setPropertyOnElement(table, null, null, "", function () {
        if (previous === null)
            table.removeAttribute("width");
        else
            table.setAttribute("width", previous);
    });
};

MailDocumentReformatter.prototype.rescaleDocument = function ()
{
    var changed = false;
    this._lastResizedElement = null;
    this._lastRescaledElement = null;
    // Each pass fixes one element; two elements taking turns must not hold
    // the page for ever.
    var passesLeft = 2 * (document.body ? document.body.getElementsByTagName("*").length + 1 : 1);
    for (; passesLeft > 0; --passesLeft) {
        var result = this._rescalePass();
        if (result !== "changed")
            return changed;
        changed = true;
    }
    this._log("Too many reformatting passes. Stopping reformatting.", MDR_LOG_WARNING);
    return changed;
};
