#!/usr/bin/env python3
"""Writes the built-in seed document (src/store/seed/seed.json).

The document gives a new database its villa-model catalogue, the company's
activity template, the Kuwaiti working calendar, three settings rows and the
XER export template. The fixed rows live in seed_pinned.py, the activity
template in seed_template.py; this script lays them out, derives the XER
lines from the template, checks every figure and the network of every villa
model, and writes compact JSON with sorted keys. Same input, same bytes.

    python3 tools/seed_gen.py            # write the document
    python3 tools/seed_gen.py --check    # only check that the committed one is current
"""

import collections
import datetime
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import seed_pinned as P  # noqa: E402
import seed_template as T  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, 'src', 'store', 'seed', 'seed.json')

TEMPLATE_NOTE = ' (منقول من ملف P6 المعتمد لدينا)'
P6_CALENDAR_NAME = 'Kuwait 6-Day Week (Friday Off)'
P6_TASK_BASE = 104373
P6_PRED_FIRST, P6_PRED_LAST = 800001, 801460
DEL2 = '\x7f\x7f'
DAY0 = datetime.date(1899, 12, 30)


class CheckError(Exception):
    pass


def check(cond, what):
    if not cond:
        raise CheckError(what)


def day_number(y, m, d):
    return (datetime.date(y, m, d) - DAY0).days


# --- template ---------------------------------------------------------------------------------

def mask_allows(mask, pos):
    return pos > 0 and len(mask) >= pos and mask[pos - 1] == '1'


def build_template():
    b = T.build()
    order = {row[1]: row[0] for row in P.WBS}
    acts = sorted(b.acts, key=lambda a: order[a['wbs']])  # stable: keeps site order within a group
    wbs_id = {row[1]: row[2] for row in P.WBS}
    for i, a in enumerate(acts):
        a['p6_task_id'] = P6_TASK_BASE + i
        a['p6_wbs_id'] = wbs_id[a['wbs']]
        a['wbs_order'] = order[a['wbs']] + 1
    index = {a['id']: i for i, a in enumerate(acts)}
    # Links listed by successor, then predecessor, in activity order: easy to review.
    b.rels.sort(key=lambda r: (index.get(r['succ'], -1), index.get(r['pred'], -1), r['mask']))
    for r in b.rels:
        check(r['pred'] in index and r['succ'] in index, 'relation names an unknown activity: %r' % r)
        check(index[r['pred']] < index[r['succ']], 'relation runs against the list order: %s>%s'
              % (r['pred'], r['succ']))
    return acts, b.rels


def models():
    kinds_b = {'None': 0, 'Half': 1, 'Full': 2}
    out = []
    for idx, name, basement, floors, roof in P.MODELS:
        out.append(dict(index=idx, name=name, basement=basement, floors=floors, roof=roof, enabled=True,
                        position=kinds_b[basement] * 3 + floors, roofed=roof != 'None'))
    return out


def model_network(acts, rels, m, phase=1.0):
    """The activities and links that schedule for one villa model, as the engine selects them."""
    sel = [a for a in acts
           if mask_allows(a['mask'], m['position']) and a['keep_until_phase'] >= phase
           and not (a['roof_cond'] == 'RoofOnly' and not m['roofed']) and not a['cancelled']]
    ids = {a['id'] for a in sel}
    links = [r for r in rels
             if not r['disabled'] and mask_allows(r['mask'], m['position'])
             and (r['roof_cond'] == 'Always' or (r['roof_cond'] == 'NoRoofOnly') != m['roofed'])
             and r['pred'] in ids and r['succ'] in ids]
    return sel, links


def topo_order(sel, links):
    """Kahn's algorithm; returns the ids left on a loop (empty when there is none)."""
    indeg = collections.Counter()
    out = collections.defaultdict(list)
    for r in links:
        indeg[r['succ']] += 1
        out[r['pred']].append(r['succ'])
    ready = [a['id'] for a in sel if indeg[a['id']] == 0]
    done = 0
    while ready:
        x = ready.pop()
        done += 1
        for y in out[x]:
            indeg[y] -= 1
            if indeg[y] == 0:
                ready.append(y)
    return [a['id'] for a in sel if indeg[a['id']] > 0] if done < len(sel) else []


def check_networks(acts, rels):
    first, last = acts[0]['id'], acts[-1]['id']
    for m in models():
        for phase in (1.0, 4.6, 12.0, 30.0):
            sel, links = model_network(acts, rels, m, phase)
            loop = topo_order(sel, links)
            check(not loop, 'model %d has a relation loop through %s' % (m['index'], loop[:10]))
        sel, links = model_network(acts, rels, m)
        has_pred = {r['succ'] for r in links}
        has_succ = {r['pred'] for r in links}
        open_start = [a['id'] for a in sel if a['id'] != first and a['id'] not in has_pred]
        open_end = [a['id'] for a in sel if a['id'] != last and a['id'] not in has_succ]
        check(not open_start, 'model %d: activities without predecessor: %s' % (m['index'], open_start))
        check(not open_end, 'model %d: activities without successor: %s' % (m['index'], open_end))


# --- calendar ---------------------------------------------------------------------------------

def official_holidays():
    names = dict(P.HOLIDAY_KINDS)
    out = []
    for row in P.OFFICIAL_TABLE:
        y = int(row['year'])
        for key, _ in P.HOLIDAY_KINDS:
            for md in row[key].split(', '):
                mo, d = (int(x) for x in md.split('-'))
                day = day_number(y, mo, d)
                if key in ('EF', 'EA'):
                    days = P.EF_DAY_NAMES if key == 'EF' else P.EA_DAY_NAMES
                    out.extend(dict(date=day + i, name=days[i], key=key) for i in range(3))
                else:
                    out.append(dict(date=day, name=names[key], key=key))
    out.sort(key=lambda h: h['date'])
    return out


def holiday_rules():
    return dict(fixed=list(P.FIXED_DAYS), official=official_holidays(),
                enabled_keys=sorted(k for k, _ in P.HOLIDAY_KINDS),
                ramadan=[dict(start=s, days=30) for s in P.RAMADAN_STARTS],
                ramadan_mode='Normal', emergency=[])


# --- XER template -----------------------------------------------------------------------------

def ind(n):
    return DEL2 + ' ' * n


def calendar_parts():
    pre = '(0||CalendarData()(' + ind(2) + '(0||DaysOfWeek()('
    for day in (1, 2, 3):
        pre += (ind(4) + '(0||%d()(' % day + ind(6) + '(0||0(s|08:00|f|12:00)())'
                + ind(6) + '(0||1(s|13:00|f|17:00)())))')
    for day in (4, 5):
        pre += ind(4) + '(0||%d()(' % day + ind(6) + '(0||0(s|08:00|f|16:00)())))'
    pre += ind(4) + '(0||6()())' + ind(4)
    sat = '(0||7()(' + ind(6) + '(0||0(s|08:00|f|12:00)())' + ind(6) + '(0||1(s|13:00|f|17:00)())))))'
    satoff = '(0||7()())))'
    mid = ind(2) + '(0||VIEW(ShowTotal|Y)())' + ind(2) + '(0||Exceptions()('
    days = sorted(set(P.FIXED_DAYS) | {46044, 46078})
    exc = ''
    for n, day in enumerate(days):
        if day in (46044, 46078):
            exc += ind(4) + '(0||%d(d|%d)(' % (n, day) + ind(6) + '(0||0(s|08:00|f|16:00)())))'
        else:
            exc += ind(4) + '(0||%d(d|%d)())' % (n, day)
    check((len(pre), len(sat), len(satoff), len(mid), len(exc)) == (406, 78, 12, 49, 920),
          'calendar part lengths')
    check(len(days) == 36, 'calendar exceptions')
    return pre, sat, satoff, mid, exc


def xer_template(acts, rels):
    pre, sat, satoff, mid, exc = calendar_parts()
    calendar_tpl = P.CALENDAR_TPL_PATTERN.replace('{calendar name}', P6_CALENDAR_NAME)
    header = [P.HEADER_LINES[0], P.HEADER_LINES[1], P.HEADER_LINES[2]]
    for cid, sym, name, short, rate in P.CURRENCIES:
        header.append(P.CURRENCY_PATTERN.format(curr_id=cid, curr_symbol=sym, curr_type=name,
                                                curr_short_name=short, base_exch_rate=rate))
    header += [P.HEADER_LINES[n] for n in range(21, 29)]
    header.append(P.PROJECT_TPL.replace('§PNO§', 'VILLA-TPL').replace('§SD§', '2026-11-07 00:00')
                  .replace('§PE§', ''))
    header += [P.HEADER_LINES[30], P.HEADER_LINES[31]]
    header.append(calendar_tpl.replace('§WH§', '40').replace('§CAL§', pre + sat + mid + exc + '))))'))
    header += [P.HEADER_LINES[n] for n in range(33, 38)]
    check(len(header) == 38 and header[0].startswith('ERMHDR') and header[37].startswith('%F\twbs_id'),
          'XER header')

    wbs = [dict(line=P.WBS_LINE_PATTERN.format(wbs_id=wid, seq_num=seq, code=code), name=name, code=code)
           for _, code, wid, seq, name in P.WBS]
    codes = [P.CODES_T1, P.CODES_F1] + P.CODE_TYPE_ROWS + [P.CODES_T2, P.CODES_F2]
    code_ids = {}
    for cid, tid, name, short, seq in P.CODE_ROWS:
        codes.append(P.CODE_ROW_PATTERN.format(actv_code_id=cid, actv_code_type_id=tid, actv_code_name=name,
                                               short_name=short, seq_num=seq))
        code_ids['%d|%s' % (tid - 910000, name)] = str(cid)
    check(len(codes) == 40, 'code lines')

    task_tpl = {}
    ttype = {'Task': 'TT_Task', 'Mile': 'TT_Mile', 'FinMile': 'TT_FinMile'}
    for a in acts:
        constrained = a['id'] == 'A1390'
        row = P.TASK_ROW_PATTERN.format(
            task_id=a['p6_task_id'], wbs_id=a['p6_wbs_id'], task_type=ttype[a['kind']],
            duration_type='DT_FixedDUR2' if a['kind'] == 'Task' else 'DT_FixedDrtn', task_code=a['id'],
            cstr_date='§CD§' if constrained else '', cstr_type='§CT§' if constrained else '')
        check(len(row.split('\t')) == len(P.FIELDS[0].split('\t')), 'TASK row width')
        task_tpl[a['id']] = row

    task_of = {a['id']: a['p6_task_id'] for a in acts}
    rel_lines = {}
    pred_ids = pred_id_sequence(len(rels))
    for r, pid in zip(rels, pred_ids):
        key = '%s>%s>%s' % (r['pred'], r['succ'], r['mask'])
        check(key not in rel_lines, 'relation key twice: ' + key)
        rel_lines[key] = P.REL_ROW_PATTERN.format_map(collections.defaultdict(str, {
            'task_pred_id': pid, "successor's p6_task_id": task_of[r['succ']],
            "predecessor's p6_task_id": task_of[r['pred']], 'kind': r['kind'], 'lag × 8': r['lag'] * 8}))
    return dict(header=header, erm_rest=P.ERM_REST, project_tpl=P.PROJECT_TPL, calendar_tpl=calendar_tpl,
                cal_pre=pre, cal_sat=sat, cal_satoff=satoff, cal_mid=mid, cal_exc=exc,
                proj_wbs_tpl=P.PROJ_WBS_TPL, wbs=wbs, codes=codes, fields=list(P.FIELDS), code_ids=code_ids,
                task_tpl=task_tpl, rel_lines=rel_lines, proj_id='4511')


def pred_id_sequence(n):
    """TASKPRED numbers from the first to the last of the range, with the unused numbers of
    relations deleted over the template's life spread evenly between them."""
    span = P6_PRED_LAST - P6_PRED_FIRST + 1
    gaps = span - n
    check(gaps >= 0, 'too many relations for the TASKPRED range')
    out = []
    for i in range(n):
        out.append(P6_PRED_FIRST + i + (i * gaps) // max(n - 1, 1))
    return out


# --- whole document ---------------------------------------------------------------------------

ACT_KEYS = ['id', 'name', 'kind', 'wbs', 'department', 'floor', 'executor', 'dur_default', 'dur_by_basement',
            'dur_by_roof', 'scales_with_model', 'mask', 'keep_until_phase', 'roof_cond', 'cancelled', 'slot',
            'p6_task_id', 'p6_wbs_id', 'wbs_order']
REL_KEYS = ['pred', 'succ', 'kind', 'lag', 'mask', 'roof_cond', 'disabled']
MODEL_KEYS = ['index', 'name', 'basement', 'floors', 'roof', 'enabled']


def bundle():
    acts, rels = build_template()
    check_networks(acts, rels)
    check_figures(acts, rels)
    xer = xer_template(acts, rels)
    template_name = P.TEMPLATE_NAME_PREFIX + TEMPLATE_NOTE
    check(len(template_name) == 46, 'template name is %d characters' % len(template_name))
    return dict(
        template_name=template_name,
        template=dict(activities=[{k: a[k] for k in ACT_KEYS} for a in acts],
                      relations=[{k: r[k] for k in REL_KEYS} for r in rels],
                      models=[{k: m[k] for k in MODEL_KEYS} for m in models()]),
        calendar_name=P.CALENDAR_NAME,
        holidays=holiday_rules(),
        holiday_kind_names=[list(p) for p in P.HOLIDAY_KINDS],
        settings=[['p6_calendar_name', P6_CALENDAR_NAME], ['weekend_code', P.WEEKEND_CODE],
                  ['ramadan_labels', P.RAMADAN_LABELS]],
        xer=xer)


def prefix(id):
    return id.rstrip('0123456789-').rstrip('0123456789')


def check_figures(acts, rels):
    c = collections.Counter
    ids = [a['id'] for a in acts]
    check(len(acts) == 1146, 'activities: %d' % len(acts))
    check(len(set(ids)) == len(ids), 'activity ids repeat')
    groups = c(prefix(i) for i in ids)
    want = dict(A=502, AC=102, R=100, K=100, PR=96, CP=90, DC=82, N=47, B=9, ACB=8, DCB=6, CPB=4)
    check(groups == c(want), 'id groups: %s' % sorted((k, groups[k] - want.get(k, 0)) for k in groups
                                                       if groups[k] != want.get(k, 0)))
    group_mask = dict(R=T.M_FULL, K=T.M_HALF, N=T.M_SLOT, B=T.M_BASE, ACB=T.M_BASE, DCB=T.M_BASE,
                      CPB=T.M_BASE)
    others = {T.M_ALL, T.M_NOFULL, T.M_2UP, T.M_3, T.M_NOBASE}
    for a in acts:
        g = prefix(a['id'])
        check(a['mask'] == group_mask[g] if g in group_mask else a['mask'] in others, 'mask of ' + a['id'])
    check(c(a['kind'] for a in acts) == c(Task=1144, Mile=1, FinMile=1), 'kinds')
    check(acts[0]['id'] == 'A1000' and acts[-1]['id'] == 'A6180', 'first and last activity')
    slots = [a for a in acts if a['slot']]
    check([a['id'] for a in slots] == ['N%03d' % i for i in range(1, 48)], 'slots')
    for a in slots:
        check((a['name'], a['mask'], a['wbs'], a['keep_until_phase']) ==
              (P.SLOT_NAME, T.M_SLOT, '11B', 4.6), 'slot ' + a['id'])
    check(sum(a['scales_with_model'] for a in acts) == 56, 'scaled: %d' % sum(a['scales_with_model'] for a in acts))
    roof_only = sum(a['roof_cond'] == 'RoofOnly' for a in acts)
    check(roof_only == 69, 'roof only: %d' % roof_only)
    check(not any(a['cancelled'] for a in acts), 'cancelled')
    check([a['id'] for a in acts if a['dur_by_basement'] is not None] == ['A1300'], 'durations by basement')
    check(all(a['dur_by_roof'] == [None, None, None] for a in acts), 'durations by roof')
    durs = [a['dur_default'] for a in acts]
    check(min(durs) == 0 and max(durs) == 45, 'duration range %s..%s' % (min(durs), max(durs)))
    ones = sum(d == 1.0 for d in durs)
    check(ones == 882, 'one-day activities: %d' % ones)
    keeps = [a['keep_until_phase'] for a in acts]
    check(min(keeps) == 1.0 and max(keeps) == 42.0, 'phase range')
    floors = c(a['floor'] for a in acts)
    want_f = {T.F_GEN: 596, T.F_BF: 274, T.F_G: 70, T.F_1: 69, T.F_R: 69, T.F_2: 68}
    check(floors == c(want_f), 'floors: %s' % {k: floors[k] - want_f.get(k, 0) for k in floors})
    check(all((a['floor'] == T.F_R) == (a['roof_cond'] == 'RoofOnly') for a in acts), 'roof floor')
    bf_names = sum('{BF}' in a['name'] for a in acts)
    check(bf_names == 12, 'names with the basement word: %d' % bf_names)
    code_names = collections.defaultdict(set)
    for cid, tid, name, _, _ in P.CODE_ROWS:
        code_names[tid].add(name)
    check({a['department'] for a in acts} == code_names[910001], 'departments')
    check({a['executor'] for a in acts} == code_names[910003], 'executors')
    floor_codes = {f for f in floors if f != T.F_BF} | {T.F_SARDAB, T.F_QABU}
    check(floor_codes == code_names[910002], 'floor codes')
    check({a['wbs'] for a in acts} == {row[1] for row in P.WBS}, 'every WBS group used')
    by_id = {a['id']: a for a in acts}
    for t in P.TELLING_ACTS:
        a = by_id[t['id']]
        check((a['name'], a['kind'], a['wbs'], a['floor'], a['executor'], a['dur_default'], a['mask'],
               a['keep_until_phase']) == (t['name'], t['kind'], t['wbs'], t['floor'], t['executor'], t['dur'],
                                          t['mask'], t['keep']), 'telling activity ' + t['id'])
    check(by_id['A1300']['dur_by_basement'] == [3.0, 5.0, 7.0], 'A1300')
    check(by_id['A7070']['roof_cond'] == 'RoofOnly' and by_id['A7510']['scales_with_model'], 'A7070/A7510')

    check(len(rels) == 1378, 'relations: %d' % len(rels))
    kinds = c(r['kind'] for r in rels)
    check(kinds == c(FS=916, SS=457, FF=5), 'relation kinds: %s' % dict(kinds))
    lags = [r['lag'] for r in rels]
    check(lags.count(0) == 1355 and min(lags) == -7 and max(lags) == 23,
          'lags: %d zero, %d..%d' % (lags.count(0), min(lags), max(lags)))
    check(c(r['roof_cond'] for r in rels) == c(Always=1372, NoRoofOnly=6), 'relation roof conditions')
    check(not any(r['disabled'] for r in rels), 'disabled relations')
    triples = c((r['pred'], r['succ'], r['mask']) for r in rels)
    check(max(triples.values()) == 1, 'relation triple twice')
    pairs = c((r['pred'], r['succ']) for r in rels)
    check(sorted(pairs.values()).count(2) == 4 and max(pairs.values()) == 2, 'pairs twice: %d'
          % sorted(pairs.values()).count(2))
    have = {(r['pred'], r['succ'], r['kind'], r['lag'], r['mask'], r['roof_cond']) for r in rels}
    for t in P.TELLING_RELS:
        check(t in have, 'telling relation %s>%s' % t[:2])


def render(doc):
    return json.dumps(doc, ensure_ascii=False, sort_keys=True, separators=(',', ':'))


def main():
    try:
        text = render(bundle())
    except CheckError as e:
        sys.exit('seed_gen: ' + str(e))
    data = text.encode('utf-8')
    if '--check' in sys.argv:
        with open(OUT, 'rb') as f:
            if f.read() != data:
                sys.exit('seed_gen: %s is not current; run tools/seed_gen.py' % OUT)
        return
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, 'wb') as f:
        f.write(data)
    print('%s: %d characters, %d bytes' % (OUT, len(text), len(data)))


if __name__ == '__main__':
    main()
