// Attachment elements of a message page: the <attachment> elements and the
// inline "cid:" images that stand for the message's attachments. The
// application moves them through their states while it downloads them.

var ATTACHMENT_STATE = {
    DEFAULT: 1,
    DOWNLOADABLE: 2,
    DOWNLOADING: 3
};

function AttachmentElement(element)
{
    this.element = element;
    this.downloadableStatus = element.getAttribute("_mf_downloadableStatus");
    this.downloadingStatus = element.getAttribute("_mf_downloadingStatus");
    if (element.localName === "img") {
        var source = element.getAttribute("src") || "";
        this.elementID = source.indexOf("cid:") === 0 ? source.substring(4) : source;
    } else
        this.elementID = element.id;

    // A wrapper is made for every state change; the element posts one tap.
    if (!element._mf_tapListenerInstalled) {
        element._mf_tapListenerInstalled = true;
        var elementID = this.elementID;
        element.addEventListener("click", function () {
            window.webkit.messageHandlers.AttachmentNodeWasTapped.postMessage({
                "element_id": elementID,
                "rect": getRectForElementWithID(elementID)
            });
        });
    }
}

AttachmentElement.prototype.setState = function (state)
{
    var element = this.element;
    if (element.getAttribute("_mf_state") === String(state))
        return;
    element.setAttribute("_mf_state", state);
    switch (state) {
    case ATTACHMENT_STATE.DEFAULT:
        element.removeAttribute("action");
        element.removeAttribute("progress");
        break;
    case ATTACHMENT_STATE.DOWNLOADABLE:
        element.setAttribute("action", this.downloadableStatus || "");
        element.removeAttribute("progress");
        break;
    case ATTACHMENT_STATE.DOWNLOADING:
        element.setAttribute("action", this.downloadingStatus || "");
        element.setAttribute("progress", "0.0");
        break;
    }
    // Setting the title again makes the element draw its new state.
    element.setAttribute("title", element.getAttribute("title") || "");
};

AttachmentElement.prototype.setProgress = function (fraction)
{
    this.element.setAttribute("progress", fraction);
};

function attachment_element_for_cid(contentID)
{
    var element = document.getElementById(contentID);
    if (!element || (element.localName !== "attachment" && element.localName !== "img")) {
        element = null;
        var source = "cid:" + contentID;
        var images = document.images;
        for (var i = 0; i < images.length; ++i) {
            if (images[i].getAttribute("src") === source) {
                element = images[i];
                break;
            }
        }
    }
    return element ? new AttachmentElement(element) : null;
}

function set_state_for_attachment_cid(contentID, state)
{
    var attachment = attachment_element_for_cid(contentID);
    if (attachment)
        attachment.setState(state);
}

function set_progress_for_attachment_cid(contentID, fraction)
{
    var attachment = attachment_element_for_cid(contentID);
    if (attachment)
        attachment.setProgress(fraction);
}
