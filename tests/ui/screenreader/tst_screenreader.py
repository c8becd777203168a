#!/usr/bin/python3
"""The program as a screen reader sees it: the accessibility tree (AT-SPI) of the directory,
search and about windows, read through pyatspi as Orca reads it, with the keyboard and the
mouse driven through the X server (xdotool).

Run under a throw-away X server with a window manager and a D-Bus session of its own:
    under-window-manager dbus-run-session -- /usr/bin/python3 tst_screenreader.py KELVO KELVO_DATA
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import pyatspi

KELVO, KELVO_DATA = sys.argv[1], sys.argv[2]
R = pyatspi

ROWS = [
    ("Киев", "Кадры", "Начальник отдела", "Иваненко И.И.", "2-22-22", "101", "12", "ivanenko@example.org"),
    ("Киев", "Бухгалтерия", "Бухгалтер", "Коваль А.В.", "3-33-33", "202", "14", "koval@example.org"),
    ("Львов", "Кадры", "Инспектор", "Петренко П.П.", "4-44-44", "303", "16", "petrenko@example.org"),
]
FIELD_NAMES = ["Отделу", "Должности", "ФИО", "E-mail(у)", "Гор. телефону", "Внутр. телефону", "Кабинету"]
NAVIGATOR = ["Первая запись", "Предыдущая запись", "Следующая запись", "Последняя запись",
             "Вставить запись", "Удалить запись", "Изменить запись", "Сохранить запись",
             "Отменить правку", "Обновить данные"]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return condition


def wait_for(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except Exception:  # the tree changes under the reader while windows come and go
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            return None
        time.sleep(0.1)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)
    time.sleep(0.3)


def key(*keys):
    xdotool("key", "--clearmodifiers", *keys)


def click(acc):
    x, y, w, h = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    xdotool("mousemove", str(x + w // 2), str(y + h // 2), "sleep", "0.1", "click", "1")


def states(acc):
    return acc.getState()


def has(acc, state):
    return states(acc).contains(state)


def showing(acc):
    return has(acc, R.STATE_SHOWING)


def walk(acc):
    yield acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find(root, role, name=None, only_showing=True):
    for acc in walk(root):
        if acc.getRole() == role and (name is None or acc.name == name) and \
                (not only_showing or showing(acc)):
            return acc
    return None


def find_all(root, role, only_showing=True):
    return [a for a in walk(root) if a.getRole() == role and (not only_showing or showing(a))]


def text_of(acc):
    text = acc.queryText()
    return text.getText(0, text.characterCount)


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def window(app, title):
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name == title and showing(child):
            return child
    return None


LINK_PREFIX = "Пример программы с сайта "


def site_link(window):
    """The web-site link of a window: a link a reader can reach by Tab and press."""
    for acc in find_all(window, R.ROLE_LINK):
        if acc.name.startswith(LINK_PREFIX):
            return acc
    return None


def check_link(window, where):
    link = site_link(window)
    if not check(link is not None, f"{where}: the web-site link is read as a link"):
        return ""
    check(has(link, R.STATE_FOCUSABLE), f"{where}: the link can take the focus")
    action = link.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    check("Press" in names, f"{where}: the link can be pressed ({names})")
    return link.name[len(LINK_PREFIX):]


def alert(app):
    for acc in walk(app):
        if acc.getRole() == R.ROLE_ALERT and showing(acc):
            return acc
    return None


def no_stray_spaces(app, where):
    for acc in walk(app):
        name = acc.name or ""
        check(name == name.strip(), f"{where}: the name {name!r} ({acc.getRoleName()}) has a stray space")


# The English the program may show: the words its design fixes, the web-site address, the
# caption "E-mail" and the toolkit's name among the credits; every other word a reader meets in
# its windows is Russian.
FIXED_ENGLISH = ["Delete record?", "Confirm", "Cancel", "OK", "Zoriz Odizo", "E-mail", "Qt"]


def russian_only(app, where, address):
    for acc in walk(app):
        if acc.getRole() in (R.ROLE_TABLE_CELL, R.ROLE_TEXT, R.ROLE_LIST_ITEM, R.ROLE_APPLICATION):
            continue  # the directory's own data, and the process's name
        for said in (acc.name or "", acc.description or ""):
            rest = said.replace(address, "")
            for fixed in FIXED_ENGLISH:
                rest = rest.replace(fixed, "")
            check(re.search(r"[A-Za-z]{2,}", rest) is None,
                  f"{where}: {said!r} ({acc.getRoleName()}) is not in Russian")


def top_level_windows(app, where):
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        check(child.getRole() in (R.ROLE_FRAME, R.ROLE_DIALOG, R.ROLE_ALERT, R.ROLE_WINDOW),
              f"{where}: the top-level {child.name!r} is a {child.getRoleName()}, not a window")
        check(bool(child.name), f"{where}: a top-level {child.getRoleName()} has no title")
        check(child.name != "Form1", f"{where}: the hidden splash window is in the tree")


def directory_window(app):
    w = wait_for(lambda: window(app, "Телефонный справочник Кельво"), 15)
    if not check(w is not None, "the directory window is shown by its title"):
        return None
    check(w.getRole() == R.ROLE_FRAME, f"the directory window is a frame, not a {w.getRoleName()}")
    check(wait_for(lambda: has(w, R.STATE_ACTIVE)), "the directory window is active")
    top_level_windows(app, "directory window")

    bar = find(w, R.ROLE_MENU_BAR)
    if check(bar is not None, "the directory window has a menu bar"):
        items = [bar.getChildAtIndex(i).name for i in range(bar.childCount)]
        check(items == ["Все записи", "Поиск", "О программе", "Выход"], f"menu bar items {items}")
        for i in range(bar.childCount):
            check(bar.getChildAtIndex(i).getRole() == R.ROLE_MENU_ITEM, f"menu item {items[i]} role")
    check_link(w, "directory window")
    groups = [a.name for a in walk(w) if a.getRole() in (R.ROLE_PANEL, R.ROLE_GROUPING) and a.name]
    check("Данные абонента" in groups, f"the record group is named ({groups})")
    labels = [a.name for a in find_all(w, R.ROLE_LABEL)]
    for caption in FIELD_NAMES:
        check(caption in labels, f"the caption {caption} is read")

    fields = [a for a in find_all(w, R.ROLE_TEXT)]
    names = [f.name for f in fields]
    check(sorted(names) == sorted(FIELD_NAMES), f"the record panel's fields are named {names}")
    values = dict(zip(["Отделу", "Должности", "ФИО", "E-mail(у)", "Гор. телефону", "Внутр. телефону",
                       "Кабинету"], [ROWS[0][1], ROWS[0][2], ROWS[0][3], ROWS[0][7], ROWS[0][4],
                                     ROWS[0][5], ROWS[0][6]]))
    for f in fields:
        check(has(f, R.STATE_EDITABLE) and has(f, R.STATE_FOCUSABLE) and has(f, R.STATE_ENABLED),
              f"the field {f.name} is editable and focusable")
        if f.name in values:
            check(text_of(f) == values[f.name], f"the field {f.name} reads {text_of(f)!r}")
    first = next((f for f in fields if f.name == "Отделу"), None)
    check(first is not None and wait_for(lambda: has(first, R.STATE_FOCUSED)),
          "the focus is in the first field")

    buttons = {b.name: b for b in find_all(w, R.ROLE_PUSH_BUTTON)}
    for name in NAVIGATOR:
        check(name in buttons, f"the navigator button {name} is named")
    enabled = {n: has(b, R.STATE_SENSITIVE) for n, b in buttons.items()}
    expected = {"Первая запись": False, "Предыдущая запись": False, "Следующая запись": True,
                "Последняя запись": True, "Вставить запись": True, "Удалить запись": True,
                "Изменить запись": True, "Сохранить запись": False, "Отменить правку": False,
                "Обновить данные": True}
    for n, e in expected.items():
        check(enabled.get(n) == e, f"the navigator button {n} is {'enabled' if e else 'disabled'}")
    check("Показать таблицу" in buttons, f"the expand button says what it does ({list(buttons)})")
    check(not any(b.name == ">>" or b.name == " >>" for b in buttons.values()),
          "the expand button is not named by its arrows")
    check(not find_all(w, R.ROLE_TABLE), "the hidden grids are not shown")
    return w


def grids(app, w):
    expand = find(w, R.ROLE_PUSH_BUTTON, "Показать таблицу")
    if not check(expand is not None, "the expand button is there"):
        return
    expand.queryAction().doAction(0)
    check(wait_for(lambda: find(w, R.ROLE_PUSH_BUTTON, "Скрыть таблицу")) is not None,
          "the pressed expand button is named Скрыть таблицу")
    tables = wait_for(lambda: find_all(w, R.ROLE_TABLE))
    if not check(tables and len(tables) == 2, "the two grids are shown"):
        return
    wanted = {
        "Данные всех абонентов: верхняя таблица": ["Город", "Отдел", "Должность", "ФИО"],
        "Данные всех абонентов: нижняя таблица": ["Гор. тел.", "Внутр. тел.", "Кабинет", "E-mail"],
    }
    for t in tables:
        check(t.name in wanted, f"a grid is named {t.name!r}")
        table = t.queryTable()
        columns = [table.getColumnDescription(c) for c in range(table.nColumns)]
        check(columns == wanted.get(t.name), f"the grid {t.name!r} reports the columns {columns}")
        check(table.nRows == len(ROWS), f"the grid {t.name!r} reports {table.nRows} rows")
        check(has(t, R.STATE_FOCUSABLE), f"the grid {t.name!r} can take the focus")
    no_stray_spaces(app, "expanded directory window")
    find(w, R.ROLE_PUSH_BUTTON, "Скрыть таблицу").queryAction().doAction(0)
    check(wait_for(lambda: find(w, R.ROLE_PUSH_BUTTON, "Показать таблицу")) is not None,
          "collapsed again, the button is named Показать таблицу")


def search_window(app, w):
    key("F5")
    s = wait_for(lambda: window(app, "Расширенный поиск абонентов"))
    if not check(s is not None, "F5 shows the search window by its title"):
        return
    check(s.getRole() == R.ROLE_FRAME, f"the search window is a frame, not a {s.getRoleName()}")
    check(wait_for(lambda: has(s, R.STATE_ACTIVE)), "the search window is active")
    top_level_windows(app, "search window")
    combos = find_all(s, R.ROLE_COMBO_BOX)
    check([c.name for c in combos] == FIELD_NAMES, f"the criteria are named {[c.name for c in combos]}")
    for c in combos:
        check(has(c, R.STATE_ENABLED) and has(c, R.STATE_FOCUSABLE), f"the criterion {c.name} takes input")
        check(find(c, R.ROLE_TEXT) is not None, f"the criterion {c.name} can be typed into")
    buttons = [b.name for b in find_all(s, R.ROLE_PUSH_BUTTON)]
    check(buttons == ["Искать", "Закрыть"], f"the search window's buttons are {buttons}")
    labels = [a.name for a in find_all(s, R.ROLE_LABEL)]
    for caption in FIELD_NAMES:
        check(caption in labels, f"the search caption {caption} is read")
    no_stray_spaces(app, "search window")
    russian_only(app, "search window", check_link(s, "search window"))

    def first_focused():
        return combos and (has(combos[0], R.STATE_FOCUSED) or
                           any(has(a, R.STATE_FOCUSED) for a in walk(combos[0])))
    check(wait_for(first_focused), "the focus is in the first criterion when the window is shown")

    # A search from the first criterion, pressed through the reader; then shown again.
    key("ctrl+a")
    subprocess.run(["xdotool", "type", "--delay", "50", "Kadry"], check=True)
    time.sleep(0.3)
    find(s, R.ROLE_PUSH_BUTTON, "Закрыть").queryAction().doAction(0)
    check(wait_for(lambda: not showing(s)), "Закрыть hides the search window")
    key("F5")
    s = wait_for(lambda: window(app, "Расширенный поиск абонентов"))
    if check(s is not None, "F5 shows the search window again"):
        combos = find_all(s, R.ROLE_COMBO_BOX)
        check(wait_for(first_focused), "shown again, the focus is in the first criterion")
        key("Escape")
        check(wait_for(lambda: not showing(s)), "Escape closes the search window")


def about_window(app):
    key("F1")
    a = wait_for(lambda: window(app, "О программе"))
    if not check(a is not None, "F1 shows the about window by its title"):
        return
    check(a.getRole() == R.ROLE_DIALOG, f"the about window is a dialog, not a {a.getRoleName()}")
    check(has(a, R.STATE_MODAL), "the about window is modal")
    top_level_windows(app, "about window")
    labels = [l.name for l in find_all(a, R.ROLE_LABEL)]
    check('Данная программа "Телефонный справочник Кельво" разработана:' in labels,
          f"the about window's first line is read ({labels})")
    check(len([l for l in labels if l]) >= 6, "the six lines are read")
    close = find(a, R.ROLE_PUSH_BUTTON, "Закрыть")
    check(close is not None and has(close, R.STATE_FOCUSED), "Закрыть is there and has the focus")
    no_stray_spaces(app, "about window")
    russian_only(app, "about window", check_link(a, "about window"))
    key("Escape")
    check(wait_for(lambda: not showing(a)), "Escape closes the about window")


def delete_confirmation(app, w):
    delete = find(w, R.ROLE_PUSH_BUTTON, "Удалить запись")
    if not check(delete is not None, "the navigator's delete button is there"):
        return
    click(delete)
    box = wait_for(lambda: alert(app))
    if check(box is not None, "the delete confirmation is announced as an alert"):
        check(box.name == "Confirm", f"the confirmation is titled {box.name!r}")
        check("Delete record?" in [l.name for l in find_all(box, R.ROLE_LABEL)],
              "the confirmation asks Delete record?")
        check([b.name for b in find_all(box, R.ROLE_PUSH_BUTTON)] in (["OK", "Cancel"], ["Cancel", "OK"]),
              "the confirmation offers OK and Cancel")
    key("Escape")
    check(wait_for(lambda: alert(app) is None), "Escape answers the confirmation")


def browser_failure(app, w):
    link = site_link(w)
    if not check(link is not None, "the link is there"):
        return
    address = link.name[len(LINK_PREFIX):]
    click(link)
    box = wait_for(lambda: alert(app))
    if check(box is not None, "no browser: the error is announced as an alert"):
        check(box.name == "Zoriz Odizo", f"the error box is titled {box.name!r}")
        texts = [l.name for l in find_all(box, R.ROLE_LABEL) if l.name]
        expected = ("Не удалось запустить браузер: скопируйте адрес «%s» и откройте его в браузере "
                    "сами." % address)
        check(expected in texts, f"no browser: the box says one sentence with the address ({texts})")
        check(not any("xdg-open" in t for t in texts), "no browser: the opener's output is not shown")
        russian_only(box, "no browser", address)
    key("Return")
    check(wait_for(lambda: alert(app) is None), "Enter closes the error box")


def main():
    folder = tempfile.mkdtemp(prefix="kelvo-screenreader-")
    csv = os.path.join(folder, "rows.csv")
    with open(csv, "w", encoding="utf-8") as f:
        f.write("SITY,VIDDIL,POSADA,FIO,SITYTEL,INTEL,KORKAB,EMAIL\n")
        for row in ROWS:
            f.write(",".join(row) + "\n")
    subprocess.run([KELVO_DATA, "import", csv, "--into", os.path.join(folder, "Redezo.db")],
                   check=True, stdout=subprocess.DEVNULL)
    # No browser on this desktop: an opener that tries every method, says so at length, fails.
    bin_dir = os.path.join(folder, "bin")
    os.mkdir(bin_dir)
    opener = os.path.join(bin_dir, "xdg-open")
    with open(opener, "w") as f:
        f.write("#!/bin/sh\nfor i in $(seq 18); do echo \"/usr/bin/xdg-open: line $i: no browser\"; done\n"
                "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n")
    os.chmod(opener, 0o755)
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
               QT_QPA_PLATFORM="xcb", PATH=bin_dir + ":" + os.environ["PATH"])
    program = subprocess.Popen([KELVO], cwd=folder, env=env)
    try:
        app = wait_for(lambda: application(program.pid), 20)
        if not check(app is not None, "the program is in the accessibility tree"):
            return
        w = directory_window(app)
        if w is None:
            return
        no_stray_spaces(app, "directory window")
        russian_only(app, "directory window", check_link(w, "directory window"))
        grids(app, w)
        search_window(app, w)
        about_window(app)
        delete_confirmation(app, w)
        browser_failure(app, w)
    finally:
        program.terminate()
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()
        subprocess.run(["rm", "-rf", folder])


main()
if failures:
    print(f"{len(failures)} checks failed", flush=True)
    sys.exit(1)
print("all checks passed", flush=True)
