// Large-attachment links: files kept on the mail service and linked from
// the message. Their metadata goes to the application as soon as the page
// is ready.

function nodeIteratorForClassName(className)
{
    // Filtered here rather than by a NodeFilter callback, which some DOMs
    // refuse to call back into a page script.
    var elements = document.createNodeIterator(document.body || document.documentElement, NodeFilter.SHOW_ELEMENT);
    return {
        nextNode: function () {
            for (var node = elements.nextNode(); node; node = elements.nextNode()) {
                if (node.getAttribute("class") === className)
                    return node;
            }
            return null;
        }
    };
}

function parcelinkMetadata(element, isLink)
{
    var metadata = {};
    ["class", "data-url", "data-size", "data-filename", "data-expiration"].forEach(function (name) {
        var value = element.getAttribute(name);
        if (value)
            metadata[name] = value;
    });
    if (metadata["data-size"] !== undefined && Number(metadata["data-size"]) === 0) {
        var link = element.querySelector("a[href]");
        var size = link ? /sz=(\d+)/.exec(link.getAttribute("href")) : null;
        if (size)
            metadata["data-size"] = size[1];
        else
            delete metadata["data-size"];
    }
    if (isLink && metadata["data-url"]) {
        var resource = /[?&]r=([^&#]*)/.exec(metadata["data-url"]);
        if (resource)
            element.id = resource[1];
    }
    return metadata;
}

function findParcelinkNodes()
{
    var entries = [];
    var banner = document.getElementsByClassName("x-corvex-parcelinkbanner")[0];
    if (banner)
        entries.push(parcelinkMetadata(banner, false));
    var links = nodeIteratorForClassName("x-corvex-parcelink");
    for (var node = links.nextNode(); node; node = links.nextNode())
        entries.push(parcelinkMetadata(node, true));
    window.webkit.messageHandlers.FinishedParsingParcelinkNodes.postMessage(entries);
}

function _firstNodeOfHTML(html)
{
    var container = document.createElement("div");
    container.innerHTML = html;
    return container.firstChild;
}

function replaceNodeWithIdWithHTML(elementID, html)
{
    var element = document.getElementById(elementID);
    var replacement = _firstNodeOfHTML(html);
    if (element && replacement && element.parentNode)
        element.parentNode.replaceChild(replacement, element);
}

findParcelinkNodes();
