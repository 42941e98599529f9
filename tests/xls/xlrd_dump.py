# Prints what python3-xlrd reads from an .xls file. For each sheet: a "sheet" line with its name,
# then one line per cell: row, column, "n" or "t", the value, the cell's number format, horizontal
# alignment, font name, font height in twips, bold, italic (tab-separated); one "width" line per
# column width and one "height" line per row with a height of its own. Then one "name" line per
# defined name: the name, its sheet, first and last row, first and last column.
import os
import sys
import xlrd

# xlrd's notes on what it met go elsewhere: this output is only what it read.
book = xlrd.open_workbook(sys.argv[1], formatting_info=True, ragged_rows=True, logfile=open(os.devnull, "w"))
for sheet in book.sheets():
    print("sheet\t" + sheet.name)
    for r in range(sheet.nrows):
        for c in range(sheet.row_len(r)):
            cell = sheet.cell(r, c)
            if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK, xlrd.XL_CELL_ERROR):
                continue
            kind = "t" if cell.ctype == xlrd.XL_CELL_TEXT else "n"
            value = cell.value if kind == "t" else repr(float(cell.value))
            style = ["General", "0", "Arial", "200", "0", "0"]  # a file without styles
            if cell.xf_index is not None and cell.xf_index < len(book.xf_list):
                xf = book.xf_list[cell.xf_index]
                font = book.font_list[xf.font_index]
                style = [book.format_map[xf.format_key].format_str, str(xf.alignment.hor_align), font.name,
                         str(font.height), str(int(font.bold)), str(int(font.italic))]
            print("\t".join([str(r), str(c), kind, value] + style))
    for c, info in sorted(sheet.colinfo_map.items()):
        print("width\t%d\t%d" % (c, info.width))
    for r, info in sorted(sheet.rowinfo_map.items()):
        if info.height_mismatch:
            print("height\t%d\t%d" % (r, info.height))
for name in book.name_obj_list:
    area = name.result.value[0]  # the one range it names
    print("\t".join(["name", name.name, book.sheet_by_index(area.shtxlo).name, str(area.rowxlo), str(area.rowxhi - 1),
                     str(area.colxlo), str(area.colxhi - 1)]))
