// The test resource library's page script: handlers every start page calls.
function OnLoad() { window.status = ""; }
function OnClick() { }
function OnMouseOver() { window.event.srcElement.style.color = "#8ea2ce"; }
function OnMouseOut() { window.event.srcElement.style.color = ""; }
function drop(id) {
  var e = document.all[id];
  e.style.display = e.style.display == "none" ? "" : "none";
}
