// Handlers shared by the explorer's start and task pages.
function OnLoad() {
    var i, blocks = document.getElementsByTagName("DIV");
    for (i = 0; i < blocks.length; i++)
        if (blocks[i].className == "drop") blocks[i].style.display = "none";
}
function OnClick() {
    var e = window.event ? window.event.srcElement : null;
    if (e && e.tagName == "A" && e.className == "drop") drop(e.getAttribute("target"));
}
function OnMouseOver() {
    var e = window.event ? window.event.srcElement : null;
    if (e && e.className == "drop") e.style.textDecoration = "underline";
}
function OnMouseOut() {
    var e = window.event ? window.event.srcElement : null;
    if (e && e.className == "drop") e.style.textDecoration = "none";
}
// Shows the hidden text of a collapsible section, or hides it again.
function drop(id) {
    var e = document.getElementById(id);
    if (e) e.style.display = e.style.display == "none" ? "block" : "none";
}
