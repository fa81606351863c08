// The report's few controls: tables sorted by a click on a column's header, the columns equal
// in every row shown on demand, and the pictures switched between the sizes they were drawn at.
(function () {
  "use strict";

  // A cell's value for sorting: numbers as numbers (inf included), other text as text, empty
  // cells last whichever the direction.
  function keyOf(text) {
    if (text === "") return { kind: 2, value: 0 };
    if (text === "inf") return { kind: 0, value: Infinity };
    if (text === "-inf") return { kind: 0, value: -Infinity };
    const value = Number(text);
    if (!Number.isNaN(value)) return { kind: 0, value: value };
    return { kind: 1, value: text };
  }

  function compare(a, b) {
    if (a.kind !== b.kind) return a.kind - b.kind;
    if (a.kind === 1) return a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
    return a.value - b.value;
  }

  function sortBy(table, column, header) {
    const body = table.tBodies[0];
    const descending = header.getAttribute("aria-sort") === "ascending";
    for (const other of table.tHead.rows[0].cells) other.setAttribute("aria-sort", "none");
    header.setAttribute("aria-sort", descending ? "descending" : "ascending");
    const rows = Array.from(body.rows).map(function (row, index) {
      return { row: row, index: index, key: keyOf(row.cells[column].textContent) };
    });
    rows.sort(function (a, b) {
      if (a.key.kind === 2 || b.key.kind === 2) {
        return a.key.kind - b.key.kind || a.index - b.index;
      }
      const order = compare(a.key, b.key);
      return (descending ? -order : order) || a.index - b.index;
    });
    for (const item of rows) body.appendChild(item.row);
  }

  for (const table of document.querySelectorAll("table.data")) {
    const cells = table.tHead.rows[0].cells;
    for (let column = 0; column < cells.length; ++column) {
      const header = cells[column];
      header.querySelector("button").addEventListener("click", function () {
        sortBy(table, column, header);
      });
    }
  }

  for (const box of document.querySelectorAll("input.all-columns")) {
    box.addEventListener("change", function () {
      document.getElementById(box.dataset.table).classList.toggle("all-columns", box.checked);
    });
  }

  for (const choice of document.querySelectorAll("input[name=picture-size]")) {
    choice.addEventListener("change", function () {
      if (choice.checked) document.body.dataset.size = choice.value;
    });
  }

  window.sgaReport = { ready: true };
})();
