# Prints what python3-xlrd reads from an .xls file, one line per cell:
# row, column, "n" or "t", the value, the cell's number format, horizontal alignment, font name,
# font height in twips, bold, italic (tab-separated); then one "width" line per column width.
import sys
import xlrd

book = xlrd.open_workbook(sys.argv[1], formatting_info=True, ragged_rows=True)
sheet = book.sheet_by_index(0)
for r in range(sheet.nrows):
    for c in range(sheet.row_len(r)):
        cell = sheet.cell(r, c)
        if cell.ctype == xlrd.XL_CELL_EMPTY or cell.ctype == xlrd.XL_CELL_BLANK:
            continue
        xf = book.xf_list[cell.xf_index]
        font = book.font_list[xf.font_index]
        fmt = book.format_map[xf.format_key].format_str
        kind = "t" if cell.ctype == xlrd.XL_CELL_TEXT else "n"
        value = cell.value if kind == "t" else repr(float(cell.value))
        print("\t".join([str(r), str(c), kind, value, fmt, str(xf.alignment.hor_align), font.name,
                         str(font.height), str(int(font.bold)), str(int(font.italic))]))
for c, info in sorted(sheet.colinfo_map.items()):
    print("width\t%d\t%d" % (c, info.width))
