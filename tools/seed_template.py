"""The company's villa-construction template: activities and their logic.

Every activity is written in the order of its WBS group; within a group in the
order the work happens on site. Relations are given with the successor, so
that each activity names what it waits for. Activities that repeat on every
floor are written once and laid out per floor.
"""

import collections

import seed_pinned as P

# Villa-model masks: one character per model position (basement kind x 3 + floors).
M_ALL = '111111111'
M_NOFULL = '111111000'   # no basement or a half basement
M_NOBASE = '111000000'
M_2UP = '011011011'      # two floors or more
M_3 = '001001001'        # three floors
M_BASE = '000111111'
M_HALF = '000111000'
M_FULL = '000000111'
M_SLOT = '000000000'
M_1F = '100100100'
M_2F = '010010010'


def _code(code_id):
    for row in P.CODE_ROWS:
        if row[0] == code_id:
            return row[2]
    raise KeyError(code_id)


# Departments, floors and executors are the activity-code names of the XER template.
D_TOP, D_PM, D_TECH, D_PROC, D_ACC, D_SEC, D_CONS, D_QA, D_SITE = (_code(911001 + i) for i in range(9))
F_GEN, F_SARDAB, F_QABU, F_G, F_1, F_2, F_R = (_code(911010 + i) for i in range(7))
(X_CO, X_ALU, X_AC, X_VENT, X_IRON, X_EXC, X_DEC, X_CER, X_SHUT, X_PAINT, X_PLMB, X_INS, X_ELEC,
 X_MAS, X_PLAS, X_STR, X_DOOR) = (_code(911017 + i) for i in range(17))
F_BF = '{BF}'

TELLING = {a['id']: a for a in P.TELLING_ACTS}

# Phase of each WBS group: the start phase up to which its activities are kept.
PHASE = {
    '1': 8.0, '2': 2.0, '3': 3.0, '4': 4.0, '4A': 4.4, '11B': 4.6, '4C': 4.8, '5': 5.0, '6': 6.0,
    '7': 7.0, '8': 8.0, '9': 9.0, '10': 10.0, '11': 11.0, '12': 12.0, '13': 13.0, '14': 14.0,
    '15': 16.0, '16': 17.0, '40': 18.0, '17': 19.0, '18': 20.0, '20': 21.0, '21': 22.0, '22': 23.0,
    '23': 24.0, '24': 25.0, '25': 26.0, '26': 27.0, '27': 28.0, '28': 29.0, '29': 30.0, '30': 31.0,
    '31': 32.0, '19': 33.0, '41': 34.0, '32': 35.0, '33': 36.0, '34': 37.0, '35': 38.0, '36': 39.0,
    '37': 40.0, '38': 41.0, '39': 42.0,
}


class Builder:
    def __init__(self):
        self.acts = []
        self.by_id = {}
        self.rels = []

    def act(self, id, name, wbs, dur=1, exe=X_STR, dept=D_SITE, floor=F_GEN, mask=M_ALL,
            roof=False, scales=False, keep=None, kind='Task', dbb=None, after=(), slot=False):
        if id in self.by_id:
            raise ValueError('duplicate id ' + id)
        t = TELLING.get(id)
        if t:
            name, wbs, exe, floor, mask, kind = t['name'], t['wbs'], t['executor'], t['floor'], t['mask'], t['kind']
            dur, keep = t['dur'], t['keep']
        a = dict(id=id, name=name, kind=kind, wbs=wbs, department=dept, floor=floor, executor=exe,
                 dur_default=float(dur), dur_by_basement=dbb, dur_by_roof=[None, None, None],
                 scales_with_model=scales, mask=mask,
                 keep_until_phase=float(keep if keep is not None else PHASE[wbs]),
                 roof_cond='RoofOnly' if roof else 'Always', cancelled=False, slot=slot)
        self.acts.append(a)
        self.by_id[id] = a
        for p in after:
            self.link(p, id)
        return id

    def split(self, pred, succ, masks):
        """One link kept as separate rows for different groups of villa models."""
        for m in masks:
            self.link(pred, succ, mask=m)
            self.rels[-1]['keep'] = True

    def link(self, pred, succ, kind=None, lag=0, mask=None, roof='Always'):
        """pred may be an id or a tuple (id, kind, lag[, mask[, roof]])."""
        if isinstance(pred, tuple):
            given = list(pred) + [None] * (5 - len(pred))
            pred, kind, lag, mask, roof = (given[0], given[1] or kind, given[2] or lag, given[3] or mask,
                                           given[4] or roof)
        kind = kind or 'FS'
        if mask is None:
            mask = and_mask(self.by_id[pred]['mask'], self.by_id[succ]['mask']) if pred in self.by_id else None
        self.rels.append(dict(pred=pred, succ=succ, kind=kind, lag=int(lag), mask=mask,
                              roof_cond=roof, disabled=False))


def and_mask(a, b):
    return ''.join('1' if x == '1' and y == '1' else '0' for x, y in zip(a, b))


def fs(p, lag=0, mask=None, roof=None):
    return (p, 'FS', lag, mask, roof)


def ss(p, lag=0, mask=None, roof=None):
    return (p, 'SS', lag, mask, roof)


def ff(p, lag=0, mask=None, roof=None):
    return (p, 'FF', lag, mask, roof)


# The four floors that repeat: name word, mask, roof flag, structure WBS.
FLOORS = [
    dict(key='G', floor=F_G, mask=M_ALL, roof=False, wbs='12'),
    dict(key='1', floor=F_1, mask=M_2UP, roof=False, wbs='13'),
    dict(key='2', floor=F_2, mask=M_3, roof=False, wbs='14'),
    dict(key='R', floor=F_R, mask=M_ALL, roof=True, wbs='15'),
]


def of(fl):
    return 'للدور ' + fl['floor']


def build():
    b = Builder()
    A = b.act

    # --- 1 Contract ---------------------------------------------------------------------------
    A('A1000', '', '1', exe=X_CO, dept=D_TOP)
    A('A1010', '', '1', exe=X_CO, dept=D_TOP, after=[ss('A1000')])
    A('A1020', 'استلام الدفعة المقدمة من المالك', '1', exe=X_CO, dept=D_ACC, after=['A1010'])
    A('A1030', 'استلام المخططات المعتمدة والرخصة الإنشائية من المالك', '1', exe=X_CO, dept=D_TECH, after=['A1010'])
    A('A1040', 'استخراج ترخيص البناء وشهادة بدء العمل من البلدية', '1', dur=14, exe=X_CO, dept=D_SEC,
      after=['A1030', 'A1020'])
    A('A1050', 'تعيين مهندس الموقع وفريق التنفيذ للمشروع', '1', exe=X_CO, dept=D_PM, after=['A1010'])
    A('A1060', 'استلام الموقع من المالك وتحديد حدود القسيمة', '1', exe=X_CO, dept=D_PM, after=['A1040', 'A1050'])

    # --- 2 Site set-up --------------------------------------------------------------------------
    A('A1100', 'تركيب السور المؤقت للموقع', '2', dur=2, exe=X_CO, after=['A1060'])
    A('A1110', 'تركيب كرفان الموقع ومكتب المهندس', '2', exe=X_CO, after=[ss('A1100')])
    A('A1120', 'توصيل الكهرباء المؤقتة للموقع', '2', exe=X_ELEC, after=['A1110'])
    A('A1130', 'توصيل المياه المؤقتة للموقع', '2', exe=X_PLMB, after=[ss('A1120')])
    A('A1140', 'تركيب لوحة المشروع على الموقع', '2', exe=X_CO, dept=D_SEC, after=[ss('A1100')])
    A('A1150', 'توفير حمام مؤقت وسكن للعمال', '2', exe=X_CO, after=['A1110'])
    A('A1160', 'التأمين على العمال والموقع', '2', exe=X_CO, dept=D_ACC, after=[ss('A1060')])
    A('A1170', 'فتح ملف المشروع وتسجيل البيانات في النظام', '2', exe=X_CO, dept=D_SEC, after=['A1010'])

    # --- 3 Technical office ---------------------------------------------------------------------
    A('A1200', 'مراجعة المخططات المعمارية والإنشائية', '3', dur=3, exe=X_CO, dept=D_TECH, after=['A1030'])
    A('A1210', 'مراجعة تقرير فحص التربة ومنسوب المياه الجوفية', '3', exe=X_CO, dept=D_TECH, after=[ss('A1200')])
    A('A1220', 'إعداد البرنامج الزمني للمشروع وتقديمه للاستشاري', '3', dur=2, exe=X_CO, dept=D_PM, after=['A1200'])
    A('A1230', 'إعداد مخططات التنفيذ (شوب دروينج) للأساسات', '3', dur=3, exe=X_CO, dept=D_TECH, after=['A1210'])
    A('A1240', 'اعتماد مخططات التنفيذ من الاستشاري', '3', dur=3, exe=X_CO, dept=D_CONS, after=['A1230'])
    A('A1250', 'إعداد جدول تسليح الأساسات (BBS)', '3', exe=X_CO, dept=D_TECH, after=['A1240'])
    A('A1260', 'إعداد مخططات التنسيق بين الكهرباء والصحي والتكييف', '3', dur=5, exe=X_CO, dept=D_TECH,
      after=['A1240'])
    # material approvals and orders; each order waits for its approval
    mats = []
    appr = iter(range(2000, 2400, 10))
    order = iter(range(2400, 2800, 10))
    for mat, exe, lead in [
        ('الخرسانة الجاهزة', X_STR, 1), ('حديد التسليح', X_STR, 2), ('مواد العزل المائي والحراري', X_INS, 3),
        ('الطابوق', X_MAS, 2), ('مواسير الصحي', X_PLMB, 3), ('مواسير وأسلاك الكهرباء', X_ELEC, 3),
        ('الشتر وصناديقه', X_SHUT, 5), ('نحاس ودكت التكييف', X_AC, 5), ('الأطقم الصحية والخلاطات', X_PLMB, 10),
        ('المفاتيح والأفياش ووحدات الإنارة', X_ELEC, 10), ('الألمنيوم والزجاج', X_ALU, 14),
        ('الأبواب الداخلية', X_DOOR, 20), ('الحديد المشغول', X_IRON, 7), ('الصبغ الداخلي', X_PAINT, 3),
        ('مواد المساح', X_PLAS, 2), ('الجبس بورد والكرانيش', X_DEC, 5), ('السيجما الخارجية', X_DEC, 5),
        ('المصعد', X_CO, 30), ('وحدات التكييف', X_AC, 20), ('مراوح الشفط والتهوية', X_VENT, 7),
    ]:
        a = A('A%d' % next(appr), 'اعتماد عينات %s من الاستشاري' % mat, '3', exe=exe, dept=D_CONS,
              after=['A1240'])
        o = A('A%d' % next(order), 'طلب شراء %s' % mat, '3', dur=1, exe=X_CO, dept=D_PROC, after=[a])
        mats.append((mat, o, lead))
    build_rest(b, dict((m, (o, lead)) for m, o, lead in mats))
    tidy(b)
    return b


LINKS = 1378          # links of the finished template
START_TO_START = 457  # of them start-to-start


def tidy(b):
    """Brings the drawn logic to the template's final shape (see the steps below)."""
    wbs_pos = {row[1]: row[0] for row in P.WBS}
    order = [a['id'] for a in sorted(b.acts, key=lambda a: wbs_pos[a['wbs']])]
    linearize_groups(b, order)
    drop_implied_links(b, order, LINKS)
    serialize_side_work(b, order, LINKS)
    drop_implied_links(b, order, LINKS)
    overlap_crew_steps(b, START_TO_START)




def ids(prefix, start, step=10):
    n = start
    while True:
        yield '%s%d' % (prefix, n)
        n += step


def build_rest(b, orders):
    A = b.act
    delivered = {}

    def deliver(mat, wbs, after=()):
        """Delivery to site of an ordered material; its lead time is the duration."""
        if mat not in delivered:
            o, lead = orders[mat]
            delivered[mat] = A('A%d' % (int(o[1:]) + 400), 'توريد %s للموقع' % mat, wbs, dur=lead,
                               exe=X_CO, dept=D_PROC, after=[o] + list(after))
        return delivered[mat]

    # --- 4 Excavation, shoring, lift pit ---------------------------------------------------------
    A('A1280', 'تسليم النقاط المساحية وحدود القسيمة من البلدية', '4', exe=X_CO, dept=D_SEC)
    b.split('A1060', 'A1280', [M_NOBASE, M_BASE])
    A('A1290', 'تسوية الموقع وإزالة المخلفات', '4', scales=True, dur=2, exe=X_EXC, after=['A1280', 'A1100'])
    A('A1300', '', '4', dbb=[3.0, 5.0, 7.0], after=['A1290', 'A1230'])
    basement = {}
    for pre, mask, big in (('R', M_FULL, True), ('K', M_HALF, False)):
        def BA(n, name, wbs, dur=1, **kw):
            kw.setdefault('exe', X_STR)
            kw.setdefault('floor', F_BF)
            after = kw.pop('after', ())
            return A('%s%d' % (pre, n), name, wbs, dur=dur, mask=mask,
                     after=[(p.replace('@', pre) if isinstance(p, str) else (p[0].replace('@', pre),) + p[1:])
                            for p in after], **kw)
        BA(1291, 'حفر الموقع حتى منسوب قاع الدور السفلي', '4', dur=7 if big else 5, exe=X_EXC,
           after=[fs('A1040', 3), 'A1290'])
        BA(1300, 'تنفيذ التدعيم (الشيت بايل) لجوانب الحفر', '4', dur=6 if big else 4, exe=X_EXC,
           after=[ss('@1291')])
        BA(1310, 'نزح المياه الجوفية من قاع الحفر', '4', dur=5 if big else 3, exe=X_EXC, after=[ss('@1291', 2)])
        BA(1320, 'تسوية ودك قاع الحفر', '4', exe=X_EXC, after=['@1291', '@1300'])
        BA(1330, 'رش مبيد النمل الأبيض لقاع الحفر', '4', exe=X_INS, after=['@1320'])
        BA(1340, 'استلام منسوب قاع الحفر من الاستشاري', '4', dept=D_CONS, exe=X_CO, after=['@1330', '@1310'])
        BA(1389, 'تجهيز القاع لأعمال اللبشة', '4', exe=X_STR, after=['@1340'])
        # raft
        BA(1390, '', '4A', after=['@1389'])
        BA(1400, 'صب خرسانة النظافة تحت اللبشة', '4A', after=['@1390'])
        BA(1410, 'تركيب العازل المائي أسفل اللبشة', '4A', exe=X_INS, after=['@1400'])
        BA(1420, 'صب طبقة الحماية فوق العازل', '4A', after=['@1410'])
        BA(1430, 'أعمال حدادة اللبشة', '4A', dur=4 if big else 3, after=['@1420', deliver('حديد التسليح', '4')])
        BA(1440, 'تركيب أشاير الأعمدة والحوائط في اللبشة', '4A', after=[ss('@1430')])
        BA(1450, 'تمديد التأريض (الإرث) في اللبشة', '4A', exe=X_ELEC, after=[ss('@1430')])
        BA(1460, 'استلام حديد اللبشة من الاستشاري', '4A', dept=D_CONS, exe=X_CO, after=['@1430', '@1440', '@1450'])
        BA(1470, 'صب خرسانة اللبشة', '4A', after=['@1460'])
        BA(1480, 'معالجة خرسانة اللبشة بالماء', '4A', dur=3, after=['@1470'])
        BA(1490, 'فحص مكعبات خرسانة اللبشة', '4A', dept=D_QA, exe=X_CO, after=[fs('@1470', 7)])
        # basement structure
        BA(2400, 'تسليم محاور الأعمدة والحوائط', '11B', after=['@1480'])
        BA(2410, 'حدادة الأعمدة', '11B', after=['@2400'])
        BA(2420, 'حدادة الحوائط الخرسانية', '11B', dur=3 if big else 2, after=[ss('@2410')])
        BA(2430, 'تركيب مانع التسرب (ووتر ستوب) للحوائط', '11B', exe=X_INS, after=[ss('@2420')])
        BA(2440, 'نجارة الأعمدة والحوائط', '11B', dur=4 if big else 3, after=['@2410', ss('@2420')])
        BA(2450, 'استلام الأعمدة والحوائط من الاستشاري', '11B', dept=D_CONS, exe=X_CO,
           after=['@2440', '@2430'])
        BA(2460, 'صب الأعمدة والحوائط', '11B', after=['@2450'])
        BA(2470, 'فك نجارة الأعمدة والحوائط', '11B', after=['@2460'])
        BA(2480, 'نجارة السقف والكمرات', '11B', dur=5 if big else 4, after=['@2470'])
        BA(2490, 'نجارة وحدادة الدرج', '11B', after=[ss('@2480')])
        BA(2500, 'حدادة الكمرات والسقف', '11B', dur=4 if big else 3, after=[ss('@2480')])
        BA(2510, 'تمديدات الكهرباء في السقف', '11B', exe=X_ELEC, after=[ss('@2500')])
        BA(2520, 'تمديد جلب الصحي في السقف', '11B', exe=X_PLMB, after=[ss('@2500')])
        BA(2530, 'استلام السقف من الاستشاري قبل الصب', '11B', dept=D_CONS, exe=X_CO,
           after=['@2500', '@2510', '@2520', '@2490'])
        BA(2540, 'صب السقف والدرج', '11B', after=['@2530'])
        BA(2550, 'معالجة خرسانة السقف', '11B', dur=7, after=['@2540'])
        BA(2570, 'فك شدة السقف', '11B', after=['@2550'])
        # walls waterproofing and backfill
        BA(2600, 'تنظيف الحوائط الخارجية وتجهيزها للعزل', '4C', exe=X_INS, after=['@2470'])
        BA(2610, 'دهان البرايمر للحوائط الخارجية', '4C', exe=X_INS, after=['@2600'])
        BA(2620, 'لصق رولات العازل المائي على الحوائط', '4C', dur=3 if big else 2, exe=X_INS, after=['@2610'])
        BA(2630, 'تركيب ألواح الحماية للعازل', '4C', exe=X_INS, after=['@2620'])
        BA(2640, 'تمديد ماسورة التصريف حول الحوائط', '4C', exe=X_PLMB, after=['@2630'])
        BA(2650, 'دفان الطبقة الأولى حول الحوائط ودكها', '4C', exe=X_EXC, after=['@2640', '@2570'])
        BA(2660, 'دفان الطبقة الثانية ودكها', '4C', exe=X_EXC, after=['@2650'])
        BA(2670, 'دفان الطبقة الأخيرة حتى منسوب الأرض', '4C', exe=X_EXC, after=['@2660'])
        BA(2680, 'اختبار الدك واستلام الدفان', '4C', dept=D_QA, exe=X_CO, after=['@2670'])
        basement[pre] = mask
    frame = build_frame(b, deliver)
    build_fitout(b, deliver, frame)
    return b


def build_frame(b, deliver):
    A = b.act

    def BB(n, name, wbs, **kw):
        kw.setdefault('floor', F_BF)
        kw.setdefault('mask', M_BASE)
        return A('B%d' % n, name, wbs, **kw)

    BB(1700, 'طلب الدفعة من المالك بعد صب لبشة {BF}', '4A', exe=X_CO, dept=D_ACC, after=['R1470', 'K1470'])
    BB(2560, '', '11B', dept=D_ACC, after=['R2540', 'K2540'])
    for i in range(1, 48):
        A('N%03d' % i, TELLING['N001']['name'], '11B', exe=X_STR, floor=F_BF, mask=M_SLOT, keep=4.6, slot=True)
    BB(2700, 'اختبار العزل المائي لحوائط {BF} واستلامه من الاستشاري', '4C', exe=X_CO, dept=D_CONS,
       after=['R2620', 'K2620'])

    # --- 5 to 11 Footings, necks, tie beams and ground slab (no full basement) -------------------
    N = M_NOFULL
    A('A1350', 'رش مبيد النمل الأبيض لقاع حفر القواعد', '4', exe=X_INS, mask=M_NOBASE, after=['A1300'])
    A('A1360', 'تسوية ودك قاع حفر القواعد', '4', exe=X_EXC, mask=M_NOBASE, after=['A1350'])
    A('A1370', 'استلام قاع حفر القواعد من الاستشاري', '4', exe=X_CO, dept=D_CONS, mask=M_NOBASE, after=['A1360'])
    A('A1380', 'صب خرسانة النظافة للقواعد', '5', mask=N, after=['A1370', 'K1389'])
    A('A1385', 'معالجة خرسانة النظافة', '5', mask=N, after=['A1380'])
    A('A1390', '', '6', after=['A1385'])
    A('A1400', 'حدادة القواعد', '6', scales=True, dur=3, mask=N, after=['A1390', 'A2810'])
    A('A1410', 'نجارة القواعد', '6', scales=True, dur=2, mask=N, after=[ss('A1400')])
    A('A1420', 'تركيب أشاير الأعمدة في القواعد', '6', mask=N, after=[ss('A1400')])
    A('A1430', 'استلام حديد ونجارة القواعد من الاستشاري', '6', exe=X_CO, dept=D_CONS, mask=N,
      after=['A1400', 'A1410', 'A1420'])
    A('A1440', 'صب خرسانة القواعد', '6', mask=N, after=['A1430'])
    A('A1450', 'معالجة خرسانة القواعد', '6', dur=3, mask=N, after=['A1440'])
    A('A1460', 'فك نجارة القواعد', '6', mask=N, after=['A1450'])
    A('A1470', 'فحص مكعبات خرسانة القواعد', '6', exe=X_CO, dept=D_QA, mask=N, after=[fs('A1440', 7)])
    A('A1500', 'حدادة ونجارة الرقاب', '7', scales=True, dur=2, mask=N, after=['A1460'])
    A('A1510', 'استلام الرقاب من الاستشاري', '7', exe=X_CO, dept=D_CONS, mask=N, after=['A1500'])
    A('A1520', 'صب الرقاب', '7', mask=N, after=['A1510'])
    A('A1530', 'فك نجارة الرقاب', '7', mask=N, after=['A1520'])
    A('A1540', 'عزل القواعد والرقاب بالبيتومين', '7', scales=True, dur=2, exe=X_INS, mask=N,
      after=['A1530', deliver('مواد العزل المائي والحراري', '3')])
    A('A1550', 'استلام عزل القواعد والرقاب', '7', exe=X_CO, dept=D_CONS, mask=N, after=['A1540'])
    A('A1600', 'دفان الطبقة الأولى حول القواعد ودكها', '8', scales=True, exe=X_EXC, mask=N, after=['A1550'])
    A('A1610', 'اختبار دك الطبقة الأولى', '8', exe=X_CO, dept=D_QA, mask=N, after=['A1600'])
    A('A1620', 'دفان الطبقة الثانية ودكها', '8', scales=True, exe=X_EXC, mask=N, after=['A1610'])
    A('A1630', 'اختبار دك الطبقة الثانية', '8', exe=X_CO, dept=D_QA, mask=N, after=['A1620'])
    A('A1640', 'دفان الطبقة الأخيرة حتى منسوب الشناجات', '8', scales=True, exe=X_EXC, mask=N, after=['A1630'])
    A('A1700', 'حفر ونجارة الشناجات', '9', scales=True, dur=2, mask=N, after=['A1640'])
    A('A1710', 'حدادة الشناجات', '9', scales=True, dur=2, mask=N, after=[ss('A1700')])
    A('A1720', 'استلام الشناجات من الاستشاري', '9', exe=X_CO, dept=D_CONS, mask=N, after=['A1700', 'A1710'])
    A('A1730', 'صب الشناجات', '9', mask=N, after=['A1720'])
    A('A1740', 'فك نجارة الشناجات', '9', mask=N, after=['A1730'])
    A('A1750', 'عزل جوانب الشناجات', '9', exe=X_INS, mask=N, after=['A1740'])
    A('A1800', 'دفان الشناجات ودكها', '10', scales=True, exe=X_EXC, mask=N, after=['A1750'])
    A('A1810', 'اختبار دك دفان الشناجات', '10', exe=X_CO, dept=D_QA, mask=N, after=['A1800'])
    A('A1820', 'رش مبيد النمل الأبيض تحت بلاطة الأرضية', '10', exe=X_INS, mask=N, after=['A1810'])
    A('A1900', 'تمديد مواسير الصرف تحت بلاطة الأرضية', '11', scales=True, dur=2, exe=X_PLMB, mask=N,
      after=['A1810', deliver('مواسير الصحي', '3')])
    A('A1910', 'اختبار مواسير الصرف تحت البلاطة', '11', exe=X_PLMB, dept=D_QA, mask=N, after=['A1900'])
    A('A1920', 'فرش البولي إيثيلين والعازل الحراري', '11', exe=X_INS, mask=N, after=['A1910', 'A1820'])
    A('A1930', 'تمديد شبكة حديد بلاطة الأرضية', '11', scales=True, mask=N, after=['A1920'])
    A('A1940', 'تمديدات الكهرباء في بلاطة الأرضية', '11', exe=X_ELEC, mask=N,
      after=[ss('A1930'), deliver('مواسير وأسلاك الكهرباء', '3')])
    A('A1950', 'استلام بلاطة الأرضية من الاستشاري', '11', exe=X_CO, dept=D_CONS, mask=N,
      after=['A1930', 'A1940'])
    A('A1960', 'صب بلاطة الأرضية', '11', scales=True, mask=N, after=['A1950'])
    A('A1970', 'طلب الدفعة من المالك بعد صب بلاطة الأرضية', '11', exe=X_CO, dept=D_ACC, mask=N,
      after=['A1960'])

    # --- 12 to 15 Frame of each floor ------------------------------------------------------------
    struct_base = {'G': 3970, '1': 4400, '2': 4600, 'R': 7050}
    frame = {}
    for fl in FLOORS:
        k, w, m, roof = fl['key'], fl['wbs'], fl['mask'], fl['roof']
        nid = ids('A', struct_base[k])

        def S(name, dur=1, after=(), **kw):
            kw.setdefault('exe', X_STR)
            return A(next(nid), name, w, dur=dur, floor=fl['floor'], mask=m, roof=roof, after=after, **kw)

        if k == 'G':
            first = [fs('A1960', 2, M_NOFULL), fs('R2570', 0, M_FULL), fs('K2570', 0, M_HALF)]
        elif k == '1':
            first = [frame['G'][10]]
        elif k == '2':
            first = [frame['1'][10]]
        else:
            first = [fs(frame['G'][10], 0, M_1F), fs(frame['1'][10], 0, M_2F), fs(frame['2'][10], 0, M_3)]
        f = []
        f.append(S('تسليم محاور الأعمدة ' + of(fl), after=first))
        f.append(S('حدادة الأعمدة ' + of(fl), after=[f[0]]))
        f.append(S('نجارة الأعمدة ' + of(fl), after=[ss(f[1])]))
        f.append(S('استلام الأعمدة من الاستشاري ' + of(fl), exe=X_CO, dept=D_CONS, after=[f[1], f[2]]))
        f.append(S('صب الأعمدة ' + of(fl), after=[f[3]]))
        f.append(S('نجارة السقف والكمرات ' + of(fl), 5, after=[f[4]]))
        f.append(S('حدادة الكمرات والسقف ' + of(fl), 4, after=[ss(f[5])]))
        f.append(S('تمديدات الكهرباء في سقف الدور ' + fl['floor'], exe=X_ELEC, after=[ss(f[6])]))
        f.append(S('تمديد جلب الصحي في سقف الدور ' + fl['floor'], exe=X_PLMB, after=[ss(f[6])]))
        f.append(S('استلام سقف الدور %s من الاستشاري قبل الصب' % fl['floor'], exe=X_CO, dept=D_CONS,
                   after=[f[6], f[7], f[8]]))
        f.append(S('صب سقف الدور ' + fl['floor'], after=[f[9]]))
        f.append(S('معالجة خرسانة سقف الدور ' + fl['floor'], 7, after=[f[10]]))
        f.append(S('فك شدة سقف الدور ' + fl['floor'], after=[f[11]]))
        f.append(S('طلب الدفعة من المالك بعد صب سقف الدور ' + fl['floor'], exe=X_CO, dept=D_ACC, after=[f[10]]))
        frame[k] = f
    return frame


FACADES = ['الواجهة الأمامية', 'الواجهة الخلفية', 'الواجهة الجانبية اليمنى', 'الواجهة الجانبية اليسرى']


def build_fitout(b, deliver, frame):
    A = b.act
    A('A5700', 'تشوين الطابوق بالموقع', '16', exe=X_MAS, after=[deliver('الطابوق', '11'), frame['G'][12]])
    A('A4300', 'مباني الدروة (الستارة) للسطح الأخير', '16', dur=2, exe=X_MAS,
      after=[(frame['G'][12], 'SS', 0, M_1F, 'NoRoofOnly'), (frame['1'][12], 'SS', 0, M_2F, 'NoRoofOnly'),
             (frame['2'][12], 'SS', 0, M_3, 'NoRoofOnly'), ss(frame['R'][12])])
    shutter_del = deliver('الشتر وصناديقه', '16')
    mas_base = {'G': 5710, '1': 5770, '2': 5820, 'R': 5870}
    per = {}
    for k_i, fl in enumerate(FLOORS):
        k, m, roof, flo = fl['key'], fl['mask'], fl['roof'], fl['floor']
        strip = frame[k][12]
        mid = ids('A', mas_base[k])

        def F(id, name, wbs, dur=1, after=(), **kw):
            return A(id, name, wbs, dur=dur, floor=flo, mask=m, roof=roof, after=after, **kw)
        e = {}
        e['m0'] = F(next(mid), 'تسليم توزيع الحوائط ' + of(fl), '16', exe=X_MAS, after=[strip, 'A5700'])
        e['m1'] = F(next(mid), 'مباني الدور ' + flo, '16', dur=8 if k == 'G' else 7, exe=X_MAS, after=[e['m0']])
        e['m2'] = F(next(mid), 'تركيب الأعتاب الخرسانية ' + of(fl), '16', exe=X_MAS, after=[ss(e['m1'])])
        e['m4'] = F(next(mid), 'تثبيت حلوق الأبواب الداخلية ' + of(fl), '16', exe=X_MAS, after=[ss(e['m1'])])
        e['m3'] = F(next(mid), 'استلام مباني الدور %s من الاستشاري' % flo, '16', exe=X_CO, dept=D_CONS,
                    after=[e['m1'], e['m2'], e['m4']])
        if k == 'G':
            A('A5760', 'مباني السور الخارجي للقسيمة', '16', dur=6, exe=X_MAS, scales=True,
              after=[fs(e['m1'], -5)])
            A('A7510', '', '40', exe=X_SHUT, scales=True, after=[shutter_del, ss(e['m1'])])
            A('A7520', 'تمديد مواسير كهرباء محركات الشتر', '40', exe=X_SHUT, after=[ss('A7510')])
            A('A7530', 'استلام تأسيس الشتر من الاستشاري', '40', exe=X_CO, dept=D_CONS, after=['A7510', 'A7520'])
        pid = ids('A', 7600 + 40 * k_i)
        e['p0'] = F(next(pid), 'تأسيس مواسير التغذية ' + of(fl), '17', dur=3, exe=X_PLMB, after=[e['m1']])
        e['p1'] = F(next(pid), 'تأسيس مواسير الصرف ' + of(fl), '17', exe=X_PLMB, after=[ss(e['p0'])])
        e['p2'] = F(next(pid), 'اختبار ضغط واستلام تأسيس الصحي ' + of(fl), '17', exe=X_PLMB, dept=D_CONS,
                    after=[e['p0'], e['p1']])
        eid = ids('A', 7800 + 40 * k_i)
        e['e0'] = F(next(eid), 'تكسير الحوائط وتمديد مواسير الكهرباء ' + of(fl), '18', dur=3, exe=X_ELEC,
                    after=[e['m1']])
        e['e1'] = F(next(eid), 'تركيب علب الكهرباء والتيار الخفيف ' + of(fl), '18', exe=X_ELEC, after=[e['e0']])
        e['e2'] = F(next(eid), 'استلام تأسيس الكهرباء ' + of(fl), '18', exe=X_ELEC, dept=D_CONS, after=[e['e1']])
        cid = ids('AC', 2000 + 200 * k_i)
        e['c0'] = F(next(cid), 'تأسيس مواسير النحاس للتكييف ' + of(fl), '20', exe=X_AC, after=[e['m1']])
        e['c1'] = F(next(cid), 'تأسيس صرف التكييف ' + of(fl), '20', exe=X_AC, after=[ss(e['c0'])])
        e['c2'] = F(next(cid), 'تأسيس فتحات وممرات التهوية ' + of(fl), '20', exe=X_VENT, after=[e['m1']])
        rn = iter('PR%d-%d' % (15 + k_i, i) for i in range(1, 30))
        e['r1'] = F(next(rn), 'تركيب الزوايا والبؤج للمساح ' + of(fl), '21', exe=X_PLAS,
                    after=[ss(e['m1'], 23), e['p2'], e['e2'], e['c1'], e['c2'], e['m3'], 'A7510'])
        e['r2'] = F(next(rn), 'رشة الطرطشة للحوائط ' + of(fl), '21', exe=X_PLAS, after=[e['r1']])
        e['r3'] = F(next(rn), 'مساح الحوائط الداخلية ' + of(fl), '21', dur=6, exe=X_PLAS, after=[e['r2']])
        e['r4'] = F(next(rn), 'مساح الأسقف والكمرات ' + of(fl), '21', exe=X_PLAS, after=[ss(e['r3'])])
        e['r5'] = F(next(rn), 'استلام المساح الداخلي ' + of(fl), '21', exe=X_CO, dept=D_CONS, after=[e['r3'], e['r4']])
        e['w0'] = F('A%d' % (8000 + 10 * k_i), 'عزل أرضيات الحمامات والمطبخ واختبار الغمر ' + of(fl), '23',
                    exe=X_INS, after=[e['r5']])
        tid = ids('CP', 3000 + 100 * k_i)
        e['t0'] = F(next(tid), 'تركيب سيراميك حوائط الحمامات ' + of(fl), '24', dur=4, exe=X_CER, after=[e['w0']])
        e['t1'] = F(next(tid), 'تركيب سيراميك حوائط المطبخ ' + of(fl), '24', exe=X_CER, after=[ss(e['t0'])])
        e['c3'] = F(next(cid), 'تركيب مجاري الهواء (الدكت) ' + of(fl), '26', dur=3, exe=X_AC, after=[e['r5']])
        e['c4'] = F(next(cid), 'عزل مجاري الهواء ' + of(fl), '26', exe=X_AC, after=[ss(e['c3'])])
        e['c5'] = F(next(cid), 'اختبار ضغط مواسير النحاس ' + of(fl), '26', exe=X_AC, after=[e['c3']])
        e['c6'] = F(next(cid), 'تركيب دكت التهوية ' + of(fl), '27', exe=X_VENT, after=[e['r5']])
        e['r6'] = F(next(rn), 'المعجون الأول للحوائط ' + of(fl), '28', dur=3, exe=X_PAINT, after=[fs(e['r5'], 7)])
        e['r7'] = F(next(rn), 'صنفرة ومعجون ثاني ' + of(fl), '28', exe=X_PAINT, after=[e['r6']])
        e['r8'] = F(next(rn), 'دهان البرايمر ' + of(fl), '28', exe=X_PAINT, after=[e['r7']])
        did = ids('DC', 3000 + 100 * k_i)
        e['d0'] = F(next(did), 'تركيب هيكل الجبس بورد ' + of(fl), '29', dur=3, exe=X_DEC,
                    after=[e['c4'], e['c5'], e['c6']])
        e['d1'] = F(next(did), 'تركيب ألواح الجبس بورد ' + of(fl), '29', dur=3, exe=X_DEC, after=[e['d0']])
        e['d2'] = F(next(did), 'تركيب الكرانيش الجبسية ' + of(fl), '29', exe=X_DEC, after=[ss(e['d1'])])
        e['d3'] = F(next(did), 'فتح فتحات الإنارة والتكييف في الجبس ' + of(fl), '29', exe=X_DEC, after=[e['d1']])
        e['d4'] = F(next(did), 'تنفيذ الإضاءة المخفية ' + of(fl), '29', exe=X_DEC, after=[e['d3']])
        e['d5'] = F(next(did), 'معجون وتشطيب الجبس بورد ' + of(fl), '29', exe=X_DEC, after=[e['d1'], e['d2']])
        e['d6'] = F(next(did), 'تنفيذ ديكورات الحوائط ' + of(fl), '29', exe=X_DEC, after=[e['d5']])
        e['d7'] = F(next(did), 'استلام أعمال الديكور ' + of(fl), '29', exe=X_CO, dept=D_CONS,
                    after=[e['d6'], e['d4']])
        e['t2'] = F(next(tid), 'تشوين سيراميك الأرضيات ' + of(fl), '30', exe=X_CER, after=[e['r8']])
        e['t3'] = F(next(tid), 'تركيب سيراميك الأرضيات ' + of(fl), '30', dur=5, exe=X_CER,
                    after=[e['t2'], e['d7'], e['t1']])
        e['t4'] = F(next(tid), 'تركيب النعلات ' + of(fl), '30', exe=X_CER, after=[e['t3']])
        e['t5'] = F(next(tid), 'ترويب وتنظيف السيراميك ' + of(fl), '30', exe=X_CER, after=[fs(e['t3'], 1), e['t4']])
        e['t6'] = F(next(tid), 'تركيب عتبات الرخام ' + of(fl), '30', exe=X_CER, after=[ss(e['t3'])])
        e['t7'] = F(next(tid), 'تركيب رخام الدرج ' + of(fl), '30', exe=X_CER, after=[e['t3']])
        if k != '2':
            e['t8'] = F(next(tid), 'تركيب سيراميك الشرفات ' + of(fl), '30', exe=X_CER, after=[e['w0']])
        e['c7'] = F(next(cid), 'تركيب الوحدات الداخلية للتكييف ' + of(fl), '19', exe=X_AC,
                    after=[e['d7'], e['t3']])
        e['c8'] = F(next(cid), 'توصيل النحاس والكهرباء للوحدات ' + of(fl), '19', exe=X_AC, after=[e['c7']])
        e['r9'] = F(next(rn), 'الوجه الأول للصبغ ' + of(fl), '41', exe=X_PAINT,
                    after=[e['t5'], e['d7'], e['r8'], e['t6'], e['t7']] + ([e['t8']] if 't8' in e else []))
        e['a1'] = F('A%d' % (8300 + 20 * k_i), 'تركيب الأبواب الداخلية والأقفال ' + of(fl), '33',
                    exe=X_DOOR, after=[e['r9']])
        if k == 'G':
            A('A8380', 'تركيب باب المدخل الرئيسي', '33', exe=X_DOOR, floor=F_G, after=[e['a1']])
        e['a2'] = F('A%d' % (8500 + 10 * k_i), 'تركيب الأطقم الصحية والخلاطات ' + of(fl), '35', dur=2,
                    exe=X_PLMB, after=[e['r9']])
        e['a3'] = F('A%d' % (8600 + 10 * k_i), 'تركيب المفاتيح والأفياش ووحدات الإنارة ' + of(fl), '36', dur=2,
                    exe=X_ELEC, after=[e['r9']])
        e['c9'] = F(next(cid), 'تركيب الجريلات وتشغيل التكييف ' + of(fl), '37', exe=X_AC, after=[e['c8'], e['r9']])
        e['c11'] = F(next(cid), 'اختبار وموازنة هواء التكييف ' + of(fl), '37', exe=X_AC, after=[e['c9']])
        e['c10'] = F(next(cid), 'تركيب مراوح الشفط ' + of(fl), '38', exe=X_VENT, after=[e['r9']])
        e['r10'] = F(next(rn), 'الوجه النهائي للصبغ ' + of(fl), '39', exe=X_PAINT,
                     after=[e['a1'], e['a2'], e['a3'], e['c11'], e['c10']])
        e['r11'] = F(next(rn), 'تنظيف الدور وتجهيزه للتسليم ' + of(fl), '39', exe=X_CO, after=[ff(e['r10'])])
        per[k] = e
    build_general(b, deliver, frame, per)



def build_general(b, deliver, frame, per):
    build_basement_fitout(b, per)
    build_site_and_trades(b, deliver, frame, per)


def both(n):
    """The full-basement and half-basement variants of one basement activity."""
    return ['R%d' % n, 'K%d' % n]


def build_basement_fitout(b, per):
    A = b.act
    G = per['G']

    def variants(items):
        for pre, mask, big in (('R', M_FULL, True), ('K', M_HALF, False)):
            for n, name, wbs, dur, exe, after, *rest in items:
                kw = rest[0] if rest else {}
                if isinstance(dur, tuple):
                    dur = dur[0] if big else dur[1]
                pl = []
                for p in after:
                    if isinstance(p, tuple):
                        pl.append((p[0].replace('@', pre),) + p[1:])
                    else:
                        pl.append(p.replace('@', pre))
                A('%s%d' % (pre, n), name, wbs, dur=dur, exe=exe, floor=F_BF, mask=mask, after=pl, **kw)

    variants([
        (1350, 'تركيب نقاط رصد الهبوط للمباني المجاورة', '4', 1, X_EXC, [ss('@1300')]),
        (1360, 'فحص منسوب المياه الجوفية بعد النزح', '4', 1, X_CO, ['@1310'], dict(dept=D_QA)),
        (1500, 'حفر وتجهيز البيارة (غرفة تجميع المياه) في اللبشة', '4A', 1, X_STR, ['@1420']),
        (1510, 'صب خرسانة البيارة', '4A', 1, X_STR, ['@1500', '@1460']),
        (2575, 'فحص مكعبات خرسانة السقف', '11B', 1, X_CO, ['@2540'], dict(dept=D_QA)),
        (2580, 'حدادة ونجارة حوائط المناور', '11B', 1, X_STR, ['@2570']),
        (2590, 'صب حوائط المناور', '11B', 1, X_STR, ['@2580']),
        (2595, 'فك نجارة حوائط المناور', '11B', 1, X_STR, ['@2590']),
        (2690, 'إزالة دعامات الحفر المؤقتة', '4C', (3, 2), X_EXC, ['@2680', '@1350']),
        (3000, 'تسليم توزيع الحوائط الداخلية', '16', 1, X_MAS, ['@2570', 'A5700']),
        (3010, 'مباني الحوائط الداخلية', '16', (5, 4), X_MAS, ['@3000']),
        (3020, 'تركيب الأعتاب الخرسانية', '16', 1, X_MAS, [ss('@3010')]),
        (3030, 'تثبيت حلوق الأبواب الداخلية', '16', 1, X_MAS, [ss('@3010')]),
        (3050, 'مباني غرفة المضخات', '16', 1, X_MAS, ['@3010', '@1510']),
        (3040, 'استلام المباني من الاستشاري', '16', 1, X_CO, ['@3020', '@3030', '@3050'], dict(dept=D_CONS)),
        (3100, 'تأسيس مواسير التغذية', '17', 1, X_PLMB, ['@3010']),
        (3110, 'تأسيس مواسير الصرف', '17', 1, X_PLMB, [ss('@3100')]),
        (3120, 'تمديد مواسير البيارة وتجهيز مكان المضخة', '17', 1, X_PLMB, ['@3050']),
        (3140, 'تمديد مواسير صرف مياه الأمطار', '17', 1, X_PLMB, [ss('@3110')]),
        (3130, 'اختبار ضغط واستلام تأسيس الصحي', '17', 1, X_PLMB, ['@3110', '@3120', '@3140'], dict(dept=D_CONS)),
        (3200, 'تكسير الحوائط وتمديد مواسير الكهرباء', '18', 1, X_ELEC, ['@3010']),
        (3210, 'تركيب علب الكهرباء والتيار الخفيف', '18', 1, X_ELEC, ['@3200']),
        (3230, 'تأسيس التأريض ومكان لوحة الكهرباء', '18', 1, X_ELEC, [ss('@3210')]),
        (3220, 'استلام تأسيس الكهرباء', '18', 1, X_ELEC, ['@3210', '@3230'], dict(dept=D_CONS)),
    ])
    ACB = lambda n, name, wbs, dur=1, exe=X_AC, after=(): A('ACB%d' % n, name, wbs, dur=dur, exe=exe,
                                                            floor=F_BF, mask=M_BASE, after=after)
    ACB(2010, 'تأسيس مواسير النحاس وصرف التكييف', '20', 2, after=both(3010))
    ACB(2020, 'تأسيس مجاري التهوية والشفط', '20', 1, X_VENT, after=both(3010))
    variants([
        (3300, 'تركيب الزوايا والبؤج للمساح', '21', 1, X_PLAS,
         ['@3040', '@3130', '@3220', 'ACB2010', 'ACB2020']),
        (3310, 'رشة الطرطشة للحوائط', '21', 1, X_PLAS, ['@3300']),
        (3320, 'مساح الحوائط الداخلية', '21', (5, 4), X_PLAS, ['@3310']),
        (3330, 'مساح الأسقف والكمرات', '21', 1, X_PLAS, [ss('@3320')]),
        (3340, 'استلام المساح الداخلي', '21', 1, X_CO, ['@3320', '@3330'], dict(dept=D_CONS)),
        (3350, 'مساح حوائط المناور', '22', 1, X_PLAS, ['@2595', '@3310']),
        (3400, 'عزل أرضيات الحمامات واختبار الغمر', '23', 1, X_INS, ['@3340']),
        (3410, 'عزل أرضية غرفة المضخات', '23', 1, X_INS, ['@3340']),
        (3420, 'عزل أرضية المناور وعمل الميول', '23', 1, X_INS, ['@3350']),
        (3500, 'سحب الأسلاك', '25', 1, X_ELEC, ['@3340']),
        (3510, 'تركيب لوحة توزيع الكهرباء', '25', 1, X_ELEC, ['@3500']),
        (3520, 'تأسيس أنظمة الإنذار والكاميرات', '25', 1, X_ELEC, [ss('@3500')]),
    ])
    ACB(2510, 'تركيب مجاري الهواء وعزلها', '26', 3, after=both(3340))
    ACB(2520, 'اختبار ضغط مواسير النحاس', '26', 1, after=['ACB2510'])
    ACB(2610, 'تركيب دكت التهوية والشفط', '27', 1, X_VENT, after=both(3340))
    variants([
        (3560, 'دهان السيجما لحوائط المناور', '31', 1, X_DEC, ['@3420']),
        (3600, 'المعجون الأول للحوائط', '28', 1, X_PAINT, ['@3340', '@3510']),
        (3610, 'صنفرة ومعجون ثاني', '28', 1, X_PAINT, ['@3600']),
        (3630, 'معالجة الشروخ قبل الصبغ', '28', 1, X_PAINT, [ss('@3610')]),
        (3620, 'دهان البرايمر', '28', 1, X_PAINT, ['@3610', '@3630']),
    ])
    DCB = lambda n, name, dur=1, after=(): A('DCB%d' % n, name, '29', dur=dur, exe=X_DEC, floor=F_BF,
                                             mask=M_BASE, after=after)
    DCB(2910, 'تركيب هيكل وألواح الجبس بورد', 4, after=['ACB2510', 'ACB2520', 'ACB2610'])
    DCB(2920, 'تركيب الكرانيش الجبسية', 2, after=[ss('DCB2910')])
    DCB(2940, 'تنفيذ الإضاءة المخفية وفتحات الإنارة', 1, after=['DCB2910'])
    DCB(2930, 'معجون وتشطيب الجبس بورد', 2, after=['DCB2910', 'DCB2920'])
    DCB(2950, 'تنفيذ ديكورات حوائط صالة {BF}', 2, after=['DCB2930'])
    DCB(2960, 'استلام أعمال الديكور', 1, after=['DCB2950', 'DCB2940'])
    CPB = lambda n, name, wbs, dur=1, after=(): A('CPB%d' % n, name, wbs, dur=dur, exe=X_CER, floor=F_BF,
                                                  mask=M_BASE, after=after)
    CPB(2410, 'تركيب سيراميك حوائط الحمامات', '24', 3, after=both(3400))
    CPB(3010, 'تركيب سيراميك أرضيات {BF}', '30', 4, after=both(3620) + ['DCB2960', 'CPB2410'] + both(3410))
    CPB(3020, 'تركيب النعلات والترويب', '30', 1, after=['CPB3010'])
    CPB(3030, 'تركيب رخام الدرج', '30', 2, after=['CPB3010'])
    ACB(3110, 'تركيب الوحدات الداخلية للتكييف', '19', 2, after=['CPB3010', 'DCB2960'])
    variants([
        (3700, 'الوجه الأول للصبغ', '41', 1, X_PAINT, ['@3620', 'CPB3020', 'CPB3030', 'DCB2960', '@3520']),
        (3710, 'صبغ الأسقف', '41', 1, X_PAINT, [ss('@3700')]),
        (3750, 'تركيب شبابيك المناور', '32', 1, X_ALU, ['@3560', '@3700']),
        (3800, 'تركيب الأبواب الداخلية والأقفال', '33', 1, X_DOOR, ['@3700']),
        (3810, 'تركيب باب غرفة المضخات', '33', 1, X_DOOR, ['@3700']),
        (3850, 'تركيب درابزين الدرج', '34', 1, X_IRON, ['@3700']),
        (3860, 'تركيب شبك حماية المناور', '34', 1, X_IRON, ['@3750']),
        (3900, 'تركيب الأطقم الصحية والخلاطات', '35', 1, X_PLMB, ['@3700']),
        (3910, 'تركيب مضخة البيارة وتشغيلها', '35', 1, X_PLMB, ['@3700', '@3410']),
        (3920, 'تركيب سخانات المياه', '35', 1, X_PLMB, ['@3700']),
        (3950, 'تركيب المفاتيح والأفياش ووحدات الإنارة', '36', 1, X_ELEC, ['@3700']),
        (3970, 'تركيب إنارة الطوارئ', '36', 1, X_ELEC, [ss('@3950')]),
        (3960, 'اختبار وتشغيل الكهرباء', '36', 1, X_ELEC, ['@3950', '@3970']),
    ])
    ACB(3710, 'تركيب الجريلات وتشغيل التكييف', '37', 1, after=['ACB3110'] + both(3700))
    ACB(3810, 'تركيب مراوح الشفط لـ{BF}', '38', 1, X_VENT, after=both(3700))
    variants([
        (3980, 'الوجه النهائي للصبغ', '39', 1, X_PAINT,
         ['@3800', '@3810', '@3850', '@3860', '@3900', '@3910', '@3920', '@3960', '@3710', 'ACB3710', 'ACB3810']),
        (3990, 'تنظيف الدور وتجهيزه للتسليم', '39', 1, X_CO, ['@3980']),
    ])
    BB = lambda n, name, wbs, exe=X_CO, dept=D_SITE, after=(): A('B%d' % n, name, wbs, exe=exe, dept=dept,
                                                                  floor=F_BF, mask=M_BASE, after=after)
    BB(2710, 'طلب الدفعة من المالك بعد عزل ودفان حوائط {BF}', '4C', dept=D_ACC, after=['B2700'] + both(2680))
    BB(3100, 'اختبار تشغيل مضخات {BF} وغرفة التجميع', '35', exe=X_PLMB, dept=D_QA, after=both(3910))
    BB(3200, 'تركيب إنارة مدخل {BF} ودرجه', '36', exe=X_ELEC, after=both(3960))
    BB(3300, 'التنظيف النهائي لـ{BF}', '39', after=both(3990) + ['B3100', 'B3200'])
    BB(3310, 'استلام {BF} من الاستشاري والمالك', '39', dept=D_CONS, after=['B3300'])


def chain(b, wbs, items, after=(), **common):
    """Activities that follow one another: each waits for the one before it."""
    prev = list(after)
    made = []
    for it in items:
        id, name, dur, exe = it[:4]
        kw = dict(common)
        kw.update(it[4] if len(it) > 4 else {})
        extra = kw.pop('also', [])
        made.append(b.act(id, name, wbs, dur=dur, exe=exe, after=prev + extra, **kw))
        prev = [made[-1]]
    return made


def floors_of(per, key, link=fs):
    """One link per floor, each limited to the models that have that floor."""
    return [link(per[fl['key']][key], 0, fl['mask'] if not fl['roof'] else None) for fl in FLOORS]


def build_site_and_trades(b, deliver, frame, per):
    A, L = b.act, b.link
    G = per['G']
    # owner's choices and site paperwork
    A('A1180', 'اعتماد خطة السلامة والصحة المهنية للموقع', '2', exe=X_CO, dept=D_QA,
      after=['A1130', 'A1140', 'A1150', 'A1160'])
    A('A1190', 'تركيب طفايات الحريق ولوحات السلامة بالموقع', '2', exe=X_CO, dept=D_QA, after=['A1180'])
    A('A1195', 'اعتماد خطة رفع المعدات ومضخة الخرسانة', '2', exe=X_CO, dept=D_QA, after=['A1180'])
    L('A1190', 'A1290')
    L('A1195', 'A1380')
    L('A1195', 'R1390', mask=M_FULL)
    L('A1195', 'K1390', mask=M_HALF)
    L('A1170', 'A1220')
    picks = []
    for n, what, appr in [(1171, 'لنوع السيراميك والرخام', None), (1172, 'للأطقم الصحية والخلاطات', 'A2080'),
                          (1173, 'للإنارة والمفاتيح', 'A2090'), (1174, 'لألوان الألمنيوم والزجاج', 'A2100'),
                          (1175, 'لموديلات الأبواب الداخلية', 'A2110'), (1176, 'لألوان الصبغ الداخلي', 'A2130'),
                          (1177, 'لتصاميم الديكور والجبس', 'A2150'), (1178, 'للون السيجما الخارجية', 'A2160')]:
        picks.append(A('A%d' % n, 'اختيار المالك %s' % what, '2', exe=X_CO, dept=D_PM, after=['A1030']))
        if appr:
            L(picks[-1], appr)
    A('A1070', 'تقديم خطاب ضمان حسن التنفيذ للمالك', '1', exe=X_CO, dept=D_ACC, after=['A1010'])
    L('A1070', 'A1100')
    A('A1080', 'طلب التيار الكهربائي المؤقت من وزارة الكهرباء', '1', dur=5, exe=X_CO, dept=D_SEC,
      after=['A1030'])
    L('A1080', 'A1120')
    # technical office
    A('A1265', 'اعتماد مخططات أنظمة الإطفاء والإنذار من الإطفاء العامة', '3', dur=10, exe=X_CO, dept=D_SEC,
      after=['A1260'])
    A('A1270', 'إعداد مخططات التنفيذ للأعمدة والأسقف', '3', dur=2, exe=X_CO, dept=D_TECH, after=['A1240'])
    A('A1275', 'رفع مناسيب الأرض الطبيعية قبل الحفر', '3', exe=X_CO, dept=D_TECH, after=['A1060'])
    L('A1275', 'A1290')
    L('A1270', frame['G'][0])
    A('B1280', 'اعتماد مخططات التدعيم والحفر لـ{BF}', '3', dur=5, exe=X_CO, dept=D_TECH, floor=F_BF,
      mask=M_BASE, after=['A1240'])
    L('B1280', 'R1291')
    L('B1280', 'K1291')
    L('A1250', 'A1400')
    L('A1250', 'R1430')
    L('A1250', 'K1430')
    b.split('A1260', frame['G'][7], [M_NOFULL, M_FULL])
    L('A2400', 'A1380')
    L('A2400', 'R1400')
    L('A2400', 'K1400')
    L('A1470', 'A1600')
    L('A2820', 'R1410')
    L('A2820', 'K1410')
    L('A2840', 'R2520')
    L('A2840', 'K2520')
    L('A2850', 'R1450')
    L('A2850', 'K1450')
    b.split('A2810', frame['G'][1], [M_NOFULL, M_FULL])
    for n in (1490, 2575):
        L('R%d' % n, 'B2560' if n == 1490 else 'B2710')
        L('K%d' % n, 'B2560' if n == 1490 else 'B2710')
    L('R2690', 'A5760')
    L('K2690', 'A5760')
    # subcontracts: award and signature before the trade starts, settlement at the end
    first_of = {
        X_EXC: ['A1290'], X_STR: ['A1380', 'R1390', 'K1390'], X_INS: ['A1540', 'R1410', 'K1410'],
        X_MAS: ['A5700'], X_PLMB: ['A1900', 'R2520', 'K2520'], X_ELEC: ['A1940', 'R1450', 'K1450'],
        X_SHUT: ['A7510'], X_AC: [G['c0']], X_VENT: [G['c2']], X_PLAS: [G['r1']], X_CER: [G['t0']],
        X_DEC: [G['d0']], X_PAINT: [G['r6']], X_ALU: ['A9000'], X_IRON: ['A9200'],
    }
    settle = []
    for i, (exe, firsts) in enumerate(first_of.items()):
        aw = A('A%d' % (3000 + 30 * i), 'ترسية أعمال %s' % exe, '3', exe=X_CO, dept=D_PROC, after=['A1220'])
        sg = A('A%d' % (3010 + 30 * i), 'توقيع العقد مع %s' % exe, '3', exe=X_CO, dept=D_TOP, after=[aw])
        settle.append((sg, firsts, 'A%d' % (3020 + 30 * i), exe))
    # lift pit
    chain(b, '4', [('A1310', 'حفر بئر المصعد', 1, X_EXC, dict(also=[fs('A1300', 0, M_NOBASE), 'R1320', 'K1320'])),
                   ('A1320', 'صب خرسانة النظافة لبئر المصعد', 1, X_STR),
                   ('A1330', 'عزل بئر المصعد', 1, X_INS),
                   ('A1340', 'حدادة ونجارة وصب قاعدة وحوائط بئر المصعد', 4, X_STR)])
    b.split('A1340', frame['G'][0], [M_NOBASE, M_BASE])
    # boundary wall footings
    chain(b, '6', [('A2300', 'حفر قواعد السور الخارجي', 2, X_EXC, dict(also=['A1290'])),
                   ('A2310', 'صب قواعد وميدة السور الخارجي', 3, X_STR, dict(also=['A2810'])),
                   ('A2320', 'عزل قواعد السور ودفانها', 1, X_INS)])
    L('A2320', 'A5760')
    # ground water tank
    tank = chain(b, '11', [
        ('A2200', 'حفر الخزان الأرضي', 1, X_EXC, dict(also=['A1290'])),
        ('A2210', 'صب خرسانة النظافة للخزان الأرضي', 1, X_STR),
        ('A2220', 'حدادة ونجارة قاعدة وحوائط الخزان الأرضي', 3, X_STR, dict(also=['A2810'])),
        ('A2230', 'صب الخزان الأرضي', 1, X_STR),
        ('A2240', 'فك النجارة ومعالجة خرسانة الخزان', 3, X_STR),
        ('A2250', 'عزل الخزان الأرضي من الداخل والخارج', 2, X_INS),
        ('A2260', 'اختبار الخزان الأرضي بالماء', 2, X_PLMB, dict(dept=D_QA)),
        ('A2270', 'دفان حول الخزان الأرضي', 1, X_EXC)])
    # stairs between floors
    chain(b, '12', [('A2330', 'نجارة وحدادة الدرج من الدور الأرضي إلى الأول', 2, X_STR,
                     dict(mask=M_2UP, also=[frame['G'][12]])),
                    ('A2340', 'صب الدرج من الدور الأرضي إلى الأول', 1, X_STR, dict(mask=M_2UP))])
    L('A2340', frame['1'][5])
    chain(b, '13', [('A2350', 'نجارة وحدادة الدرج من الدور الأول إلى الثاني', 2, X_STR,
                     dict(mask=M_3, also=[frame['1'][12]])),
                    ('A2360', 'صب الدرج من الدور الأول إلى الثاني', 1, X_STR, dict(mask=M_3))])
    L('A2360', frame['2'][5])
    A('A2370', 'تركيب حواجز السلامة حول الفتحات وحواف الأسقف', '12', exe=X_STR, dept=D_QA,
      after=[frame['G'][12]])
    L('A2370', frame['1'][0])
    A('A2380', 'صب البروزات والجلسات الخرسانية للواجهات', '15', dur=2, exe=X_STR,
      after=[fs(frame['1'][12], 0, M_2F), fs(frame['2'][12], 0, M_3)])
    A('A2390', 'فحص مكعبات خرسانة الهيكل وإرسال النتائج للاستشاري', '15', exe=X_CO, dept=D_QA,
      after=[fs(frame['1'][11], 0, M_2F), fs(frame['2'][11], 0, M_3), frame['R'][11]])
    A('A2395', 'ترحيل مخلفات الهيكل من الموقع', '15', exe=X_EXC,
      after=[fs(frame['1'][12], 0, M_2F), fs(frame['2'][12], 0, M_3), frame['R'][12]])
    L('A2395', 'A5700')
    L('A2380', 'A4300')
    # payments on the owner's schedule
    pays = []
    pays.append(A('A6010', 'طلب الدفعة من المالك بعد انتهاء أعمال المباني', '16', exe=X_CO, dept=D_ACC,
                  after=floors_of(per, 'm3') + ['A5760']))
    L('A2390', 'A6010')
    build_trades_general(b, deliver, frame, per, pays, settle, tank)


def build_trades_general(b, deliver, frame, per, pays, settle, tank):
    A, L = b.act, b.link
    G, R = per['G'], per['R']
    # deliveries of the ordered materials, each before the trade that uses it
    for mat, wbs, users in [('نحاس ودكت التكييف', '18', [G['c0']]), ('الأطقم الصحية والخلاطات', '34', [G['a2']]),
                            ('المفاتيح والأفياش ووحدات الإنارة', '35', [G['a3']]),
                            ('الأبواب الداخلية', '32', [G['a1']]), ('الصبغ الداخلي', '27', [G['r6']]),
                            ('مواد المساح', '20', [G['r1']]), ('الجبس بورد والكرانيش', '28', [G['d0']]),
                            ('وحدات التكييف', '31', [G['c7']]), ('مراوح الشفط والتهوية', '37', [G['c10']])]:
        d = deliver(mat, wbs)
        for u in users:
            L(d, u)
    # shutter
    A('A7540', 'إعداد جدول مقاسات الشتر واعتماده', '40', exe=X_SHUT, dept=D_TECH, after=['A7530'])
    # plumbing general
    chain(b, '17', [('A2600', 'حفر خنادق الصرف الخارجي حول الفيلا', 2, X_EXC, dict(also=[G['p1']])),
                    ('A2610', 'تمديد مواسير الصرف الخارجية', 2, X_PLMB, dict(scales=True)),
                    ('A2620', 'تنفيذ غرف التفتيش (المناهيل)', 3, X_PLMB, dict(scales=True)),
                    ('A2630', 'اختبار شبكة الصرف الخارجية', 1, X_PLMB, dict(dept=D_QA)),
                    ('A2640', 'توصيل الصرف بالشبكة العامة', 1, X_PLMB),
                    ('A2650', 'دفان خنادق الصرف ودكها', 1, X_EXC, dict(scales=True))])
    A('A2660', 'تمديد مواسير تصريف مياه الأمطار من السطح', '17', dur=2, exe=X_PLMB,
      after=[G['p1'], fs(frame['R'][12])] + [fs(frame['G'][12], 0, M_1F, 'NoRoofOnly'),
                                             fs(frame['1'][12], 0, M_2F, 'NoRoofOnly'),
                                             fs(frame['2'][12], 0, M_3, 'NoRoofOnly')])
    A('A2670', 'تمديد مواسير الصعود والنزول بين الأدوار', '17', dur=2, exe=X_PLMB, after=[ss(G['p0'])])
    A('A2680', 'تأسيس مواسير مياه الري للحديقة', '17', exe=X_PLMB, after=['A2650'])
    A('A2690', 'تمديد مواسير الغاز للمطبخ', '17', exe=X_PLMB, after=[G['p0']])
    # electrical general
    el = chain(b, '18', [('A8700', 'تمديد كيبل الكهرباء الرئيسي إلى غرفة العداد', 2, X_ELEC, dict(also=[G['e0']])),
                         ('A8710', 'تنفيذ غرفة العداد وتركيب صندوق العداد', 1, X_ELEC)])
    A('A8715', 'تأسيس مواسير الإنارة الخارجية للسور والحديقة', '18', exe=X_ELEC, after=['A5760', G['e0']])
    chain(b, '25', [('A8720', 'سحب الأسلاك بكامل القسيمة', 8, X_ELEC,
                     dict(scales=True, also=[G['r5'], el[-1]] + floors_of(per, 'e2'))),
                    ('A8730', 'تركيب اللوحة الرئيسية ولوحات التوزيع', 2, X_ELEC),
                    ('A8740', 'اختبار عزل الكيبلات (الميجر)', 1, X_ELEC, dict(dept=D_QA)),
                    ('A8750', 'تركيب نظام التأريض واختباره', 1, X_ELEC)])
    A('A8760', 'سحب كيبلات التيار الخفيف (الشبكة والكاميرات والإنتركم)', '25', dur=3, exe=X_ELEC,
      scales=True, after=[ss('A8720')])
    A('A8765', 'تركيب لوحات الكهرباء الفرعية للأدوار', '25', exe=X_ELEC, after=['A8730'])
    # roof and wet areas insulation
    ins = chain(b, '23', [
        ('A8040', 'تنظيف السطح الأخير وتجهيزه للعزل', 1, X_INS, dict(scales=True, also=['A4300'])),
        ('A8050', 'عمل الميول بالخرسانة الرغوية للسطح', 2, X_INS, dict(scales=True)),
        ('A8060', 'دهان البرايمر للسطح', 1, X_INS, dict(scales=True)),
        ('A8070', 'لصق رولات العازل المائي للسطح', 2, X_INS, dict(scales=True)),
        ('A8080', 'اختبار الغمر بالماء لعزل السطح', 2, X_INS, dict(dept=D_QA)),
        ('A8090', 'تركيب ألواح العزل الحراري للسطح', 1, X_INS, dict(scales=True)),
        ('A8100', 'صب طبقة الحماية فوق عزل السطح', 1, X_INS, dict(scales=True)),
        ('A8110', 'استلام عزل السطح من الاستشاري', 1, X_CO, dict(dept=D_CONS))])
    chain(b, '23', [('A8120', 'عزل سطح غرفة الدرج والملاحق', 1, X_INS, dict(also=[ss('A8070')])),
                    ('A8130', 'تنفيذ قواعد الخزانات العلوية وعزلها', 1, X_INS),
                    ('A8140', 'عزل أرضيات الشرفات والجلسات الخارجية', 2, X_INS),
                    ('A8150', 'عزل أحواض الزرع', 1, X_INS),
                    ('A8160', 'تنفيذ مزاريب تصريف الأمطار وحمايتها', 1, X_INS, dict(also=['A2660']))])
    return build_finishes_general(b, deliver, frame, per, pays, settle, tank, ins)


def build_finishes_general(b, deliver, frame, per, pays, settle, tank, ins):
    A, L = b.act, b.link
    G, R = per['G'], per['R']
    clean = []      # work that the final cleaning waits for
    # facades: plaster, cornices and coating, scaffolding, windows
    chain(b, '16', [('A9000', 'أخذ مقاسات فتحات الشبابيك', 1, X_ALU, dict(also=[G['m3']])),
                    ('A9010', 'إعداد مخططات الألمنيوم واعتمادها', 3, X_ALU, dict(dept=D_TECH))])
    A('A9020', 'تصنيع الشبابيك في الورشة', '32', dur=15, exe=X_ALU, after=['A9010', 'A2500'])
    alu = deliver('الألمنيوم والزجاج', '32', after=['A9020'])
    sigma = deliver('السيجما الخارجية', '31')
    prev = None
    for j, f in enumerate(FACADES):
        pr = 'PR%d-%%d' % (20 + j)
        start = floors_of(per, 'm3') if prev is None else [prev]
        p = chain(b, '22', [
            (pr % 1, 'تركيب السقالات - ' + f, 1, X_PLAS, dict(also=start)),
            (pr % 2, 'تركيب الشبك على فواصل الخرسانة والطابوق - ' + f, 1, X_PLAS),
            (pr % 3, 'رشة الطرطشة - ' + f, 1, X_PLAS),
            (pr % 4, 'تركيب البؤج والزوايا - ' + f, 1, X_PLAS),
            (pr % 5, 'المساح الخارجي الطبقة الأولى - ' + f, 4, X_PLAS, dict(scales=True)),
            (pr % 6, 'المساح الخارجي الطبقة النهائية - ' + f, 4, X_PLAS, dict(scales=True)),
            (pr % 7, 'معالجة المساح الخارجي بالماء - ' + f, 1, X_PLAS),
            (pr % 8, 'استلام المساح الخارجي - ' + f, 1, X_CO, dict(dept=D_CONS))])
        prev = p[0]
        dc = lambda i: 'DC%d' % (1000 + 100 * j + 10 * i)
        d = chain(b, '31', [
            (dc(0), 'تركيب الكرانيش الخارجية (GRC) - ' + f, 1, X_DEC),
            (dc(1), 'برايمر السيجما - ' + f, 1, X_DEC, dict(also=[sigma])),
            (dc(2), 'طبقة السيجما المحببة - ' + f, 2, X_DEC, dict(scales=True)),
            (dc(3), 'الطبقة النهائية للسيجما - ' + f, 1, X_DEC),
            (dc(4), 'دهان الكرانيش الخارجية - ' + f, 1, X_DEC),
            (dc(5), 'استلام السيجما - ' + f, 1, X_CO, dict(dept=D_CONS))],
            after=[fs(p[-1], 7)] if j == 0 else [p[-1]])
        s = A(pr % 9, 'فك السقالات - ' + f, '31', exe=X_PLAS, after=[d[-1]])
        w = chain(b, '32', [('A%d' % (9400 + 20 * j), 'تركيب شبابيك الألمنيوم - ' + f, 2, X_ALU,
                             dict(also=[fs(alu, -7)] if j == 0 else [alu])),
                            ('A%d' % (9410 + 20 * j), 'تركيب الزجاج والسيليكون - ' + f, 1, X_ALU)], after=[s])
        clean.append(w[-1])
    # aluminium and service doors
    al = chain(b, '32', [('A9100', 'تركيب أبواب الخدمات الألمنيوم', 1, X_ALU),
                         ('A9110', 'تركيب ستائر الشتر والمحركات', 3, X_SHUT, dict(also=['A7540'])),
                         ('A9120', 'اختبار تسريب المياه للشبابيك', 1, X_ALU, dict(dept=D_QA,
                                                                                     also=['A9100', 'A9470'])),
                         ('A9130', 'استلام الألمنيوم والشتر من الاستشاري', 1, X_CO, dict(dept=D_CONS))],
               after=['A9410'])
    A('A9140', 'تركيب واجهة الزجاج للمدخل الرئيسي', '32', dur=2, exe=X_ALU, after=['A9410'])
    clean += [al[-1], 'A9140']
    return build_finishes_general2(b, deliver, frame, per, pays, settle, tank, ins, clean)



def build_finishes_general2(b, deliver, frame, per, pays, settle, tank, ins, clean):
    A, L = b.act, b.link
    G = per['G']
    # guard room by the gate
    chain(b, '6', [('A9500', 'حفر وصب قواعد غرفة الحارس', 3, X_STR, dict(also=['A1290', 'A2810']))])
    chain(b, '12', [('A9510', 'صب أعمدة وسقف غرفة الحارس', 4, X_STR, dict(also=['A9500']))])
    chain(b, '16', [('A9540', 'مباني غرفة الحارس', 3, X_MAS, dict(also=['A9510', 'A5700']))])
    chain(b, '18', [('A9550', 'تأسيس الكهرباء والصحي لغرفة الحارس', 2, X_ELEC, dict(also=['A9540']))])
    # kitchen, wardrobes and service doors
    A('A8385', 'أخذ مقاسات المطبخ وخزائن الملابس', '33', exe=X_CO, dept=D_TECH, after=[G['r5']])
    A('A8386', 'تصنيع المطبخ وخزائن الملابس في المصنع', '33', dur=45, exe=X_CO, dept=D_PROC, after=['A8385'])
    A('A8387', 'تركيب خزائن المطبخ ورخامه', '33', dur=3, exe=X_CO, after=['A8386', G['r9']])
    A('A8388', 'تركيب خزائن الملابس', '33', dur=3, exe=X_CO, after=['A8386', G['r9']])
    A('A8389', 'تركيب الباب الخارجي للمطبخ', '33', exe=X_DOOR, after=[G['a1']])
    A('A8390', 'تركيب الأبواب الخارجية لغرف الخدمات', '33', exe=X_DOOR, after=['A8389'])
    clean += ['A8387', 'A8388']
    # wrought iron
    chain(b, '34', [('A9200', 'أخذ مقاسات أعمال الحديد المشغول', 1, X_IRON, dict(also=[G['r5']])),
                    ('A9210', 'تصنيع الدرابزين والبوابات في الورشة', 10, X_IRON, dict(also=['A2520']))])
    iron = deliver('الحديد المشغول', '34', after=['A9210'])
    A('A9220', 'تركيب درابزين الدرج الداخلي', '34', dur=2, exe=X_IRON, after=[iron, G['r9']])
    A('A9230', 'تركيب درابزين الشرفات', '34', dur=2, exe=X_IRON, after=[iron, 'DC1050'])
    chain(b, '34', [('A9240', 'تركيب بوابة المدخل الرئيسية للسور', 2, X_IRON, dict(also=['A5760'])),
                    ('A9250', 'تركيب باب الكراج الأوتوماتيكي', 2, X_IRON),
                    ('A9260', 'تركيب محرك باب الكراج وتشغيله', 1, X_IRON)], after=[iron])
    A('A9270', 'تركيب مظلة السيارات', '34', dur=3, exe=X_IRON, after=[iron])
    A('A9275', 'تركيب حماية الشبابيك (الشبك)', '34', exe=X_IRON, after=['A9470'])
    A('A9285', 'تركيب سلم الخدمة للسطح', '34', exe=X_IRON, after=['A8110', iron])
    A('A9280', 'استلام الحديد المشغول من الاستشاري', '34', exe=X_CO, dept=D_CONS,
      after=['A9220', 'A9230', 'A9260', 'A9270', 'A9275', 'A9285'])
    # decoration outside the floors
    D = lambda n: 'DC%d' % n
    A(D(2000), 'إعداد مخططات الديكور واعتمادها', '3', dur=3, exe=X_DEC, dept=D_TECH, after=['A1177', 'A1240'])
    L(D(2000), G['d0'])
    chain(b, '29', [(D(2040), 'تركيب هيكل جبس الصالة ذات الارتفاع المزدوج', 3, X_DEC, dict(also=[G['c4']])),
                    (D(2050), 'تركيب ألواح وكرانيش الصالة ذات الارتفاع المزدوج', 3, X_DEC),
                    (D(2060), 'تنفيذ قبة الإضاءة ومكان الثريا للصالة', 2, X_DEC),
                    (D(2070), 'تشطيب ديكور الصالة ذات الارتفاع المزدوج', 2, X_DEC)])
    L(D(2070), G['r9'])
    chain(b, '29', [(D(2150), 'تركيب خشب حوائط المجلس', 4, X_DEC, dict(also=[G['d1']])),
                    (D(2160), 'تركيب سقف المجلس الجبسي المزخرف', 3, X_DEC),
                    (D(2165), 'تنفيذ إضاءة المجلس المخفية', 1, X_DEC),
                    (D(2170), 'تشطيب ديكور المجلس', 1, X_DEC)])
    L(D(2170), G['r9'])
    chain(b, '29', [(D(2080), 'تنفيذ ديكور جبس بيت الدرج', 2, X_DEC, dict(also=[G['r5']])),
                    (D(2090), 'تشطيب ديكور بيت الدرج', 1, X_DEC)])
    chain(b, '31', [(D(2010), 'تركيب هيكل تثبيت الحجر للواجهة الأمامية', 2, X_DEC, dict(also=['DC1050'])),
                    (D(2020), 'تركيب الحجر للواجهة الأمامية', 5, X_DEC, dict(scales=True)),
                    (D(2030), 'تنظيف وحماية الحجر', 1, X_DEC)])
    chain(b, '31', [(D(2100), 'تنفيذ فتحات الإنارة المخفية في الواجهات', 2, X_DEC, dict(also=['DC1000'])),
                    (D(2110), 'تشطيب فتحات الإنارة الخارجية', 1, X_DEC, dict(also=['DC1350']))])
    chain(b, '31', [(D(2120), 'تركيب هيكل سقف مظلة المدخل', 2, X_DEC, dict(also=['PR20-8'])),
                    (D(2130), 'تركيب ألواح سقف مظلة المدخل', 2, X_DEC),
                    (D(2140), 'تشطيب ودهان سقف مظلة المدخل', 1, X_DEC)])
    # plaster and paint outside the floors
    P24 = lambda i: 'PR24-%d' % i
    A(P24(1), 'مساح السور الخارجي من الداخل', '22', dur=3, exe=X_PLAS, scales=True, after=['A5760', 'PR20-1'])
    A(P24(2), 'مساح السور الخارجي من الخارج', '22', dur=3, exe=X_PLAS, scales=True, after=[P24(1)])
    A(P24(3), 'مساح دروة السطح', '22', exe=X_PLAS, after=['A4300', 'PR20-3'])
    A(P24(4), 'مساح بئر المصعد', '21', exe=X_PLAS, after=['A1340', G['r2']])
    A(P24(5), 'مساح بيت الدرج (الارتفاع المزدوج)', '21', dur=2, exe=X_PLAS, after=[G['r3']])
    A(P24(14), 'ترحيل مخلفات المساح من الموقع', '22', exe=X_CO, after=['PR23-8', P24(2)])
    A(P24(15), 'معالجة شروخ المساح الخارجي', '22', exe=X_PLAS, after=['PR23-7'])
    A(P24(16), 'مساح غرفة الحارس', '21', exe=X_PLAS, after=['A9540', 'A9550'])
    A(P24(10), 'فحص الرطوبة قبل الصبغ', '21', exe=X_CO, dept=D_QA, after=[G['r5'], P24(5)])
    A(P24(11), 'اعتماد عينة لون الصبغ على الحائط', '21', exe=X_PAINT, dept=D_CONS, after=['A1176', P24(10)])
    L(P24(11), G['r8'])
    chain(b, '31', [(D(2190), 'سيجما السور الخارجي', 3, X_DEC, dict(also=[P24(2)]))])
    chain(b, '31', [(D(2200), 'تركيب كرانيش دروة السطح', 1, X_DEC, dict(also=[P24(3)])),
                    (D(2195), 'سيجما دروة السطح وكرانيشها', 1, X_DEC)])
    A(P24(6), 'صبغ بيت الدرج الوجه الأول', '41', dur=2, exe=X_PAINT, after=[P24(11), P24(4), D(2090)])
    A(P24(7), 'صبغ السور الخارجي', '39', dur=2, exe=X_PAINT, scales=True, after=[D(2190)])
    A(P24(8), 'دهان الحديد المشغول', '39', exe=X_PAINT, after=['A9280'])
    A(P24(9), 'صبغ الأبواب الخارجية', '39', exe=X_PAINT, after=['A8390'])
    A(P24(12), 'الصبغ النهائي لبيت الدرج', '39', exe=X_PAINT, after=[P24(6), 'A9220'])
    A(P24(13), 'لمسات الصبغ النهائية بعد التركيبات بكامل القسيمة', '39', dur=3, exe=X_PAINT, scales=True,
      after=[P24(12), P24(9), P24(8)] + floors_of(per, 'r10'))
    chain(b, '39', [(D(2175), 'تركيب ورق الجدران لغرفة النوم الرئيسية', 1, X_DEC, dict(also=[G['r10']])),
                    (D(2180), 'تركيب ورق الجدران للمجلس', 1, X_DEC, dict(also=[D(2170)])),
                    (D(2185), 'استلام أعمال الديكور العامة من الاستشاري', 1, X_CO,
                     dict(dept=D_CONS, also=[D(2070), D(2030), D(2110), D(2140), D(2195)]))])
    clean += [P24(7), P24(13), P24(14), P24(15), P24(16), D(2185)]
    return build_finishes_general3(b, deliver, frame, per, pays, settle, tank, ins, clean)


def build_finishes_general3(b, deliver, frame, per, pays, settle, tank, ins, clean):
    A, L = b.act, b.link
    G, F1, R = per['G'], per['1'], per['R']
    C = lambda n: 'CP%d' % n
    # ceramic and marble
    chain(b, '3', [(C(1000), 'اعتماد عينات السيراميك والرخام من الاستشاري', 2, X_CER,
                    dict(dept=D_CONS, also=['A1171', 'A1240'])),
                   (C(1010), 'طلب شراء السيراميك والرخام', 1, X_CO, dict(dept=D_PROC))])
    A(C(1030), 'إعداد مخططات توزيع البلاطات واعتمادها', '3', dur=2, exe=X_CER, dept=D_TECH, after=[C(1000)])
    chain(b, '23', [(C(1020), 'توريد السيراميك والرخام للموقع', 20, X_CO, dict(dept=D_PROC, also=[C(1010)])),
                    (C(2800), 'مطابقة دفعات السيراميك الموردة مع العينات', 1, X_CO, dict(dept=D_QA)),
                    (C(1040), 'عمل عينة تركيب (موك أب) لحمام نموذجي', 2, X_CER, dict(also=[G['w0'], C(1030)]))])
    L(C(1040), G['t0'])
    A(C(2500), 'تركيب سيراميك حوائط الجلسة الخارجية', '24', dur=2, exe=X_CER, after=[C(2800), 'A8140'])
    A(C(2505), 'تركيب سيراميك حوائط غرفة الغسيل', '24', exe=X_CER, after=[C(2800), G['w0']])
    zones = ['الحوش الأمامي', 'الحوش الخلفي', 'الممر الجانبي الأيمن', 'الممر الجانبي الأيسر', 'مواقف السيارات']
    paving = []
    for z, zone in enumerate(zones):
        n = 1100 + 30 * z
        paving += chain(b, '30', [(C(n), 'تسوية ودك الأرضية - ' + zone, 1, X_EXC,
                                   dict(also=['A2650', 'PR24-2'] if z == 0 else [paving[-3]])),
                                  (C(n + 10), 'تركيب البردورات - ' + zone, 1, X_CER),
                                  (C(n + 20), 'تركيب بلاط الإنترلوك - ' + zone, 2, X_CER, dict(scales=True))])
    clean += paving[2::3]
    chain(b, '30', [(C(2000), 'تشوين بلاط السطح', 1, X_CER, dict(also=['A8100', C(2800)])),
                    (C(2010), 'تركيب بلاط السطح', 3, X_CER, dict(scales=True)),
                    (C(2020), 'ترويب بلاط السطح', 1, X_CER)])
    A(C(2200), 'تركيب رخام جلسات الشبابيك', '30', dur=2, exe=X_CER, after=[G['r5'], C(2800)])
    L(C(2200), G['r9'])
    A(C(2300), 'تركيب رخام درجات المدخل الخارجية', '30', exe=X_CER, after=['PR20-8', C(2800)])
    A(C(2310), 'تركيب رخام غطاء السور', '30', exe=X_CER, scales=True, after=['PR24-2', C(2800)])
    chain(b, '30', [(C(2400), 'تشوين رخام المجلس', 1, X_CER, dict(also=[C(2800), 'DC2170'])),
                    (C(2410), 'تركيب رخام أرضية المجلس', 4, X_CER)])
    A(C(2600), 'تركيب سيراميك غرفة الحارس', '30', exe=X_CER, after=['PR24-16', C(2800)])
    A(C(2610), 'تركيب سيراميك غرفة الغسيل الخارجية', '30', exe=X_CER, after=[C(2505)])
    A(C(2620), 'تركيب سيراميك غرفة المضخات', '30', exe=X_CER, after=[C(2800), fs('A2270')])
    A(C(2630), 'تركيب سيراميك أرضيات غرفة السائق', '30', exe=X_CER, after=[C(2610)])
    A(C(2640), 'تركيب بلاط حول أحواض الزرع', '30', exe=X_CER, after=['A8150', C(1120)])
    A(C(2650), 'تركيب رخام منحدر مدخل السيارات', '30', exe=X_CER, after=[C(1220)])
    A(C(2660), 'تركيب سيراميك الجلسة الخارجية', '30', dur=2, exe=X_CER, after=[C(2500)])
    A(C(2670), 'تركيب فواصل التمدد للأرضيات الخارجية', '30', exe=X_CER, after=[C(1140)])
    A(C(2680), 'تركيب رخام الأعتاب الخارجية', '30', exe=X_CER, after=['PR20-8', C(2800)])
    A(C(2690), 'تركيب رخام المغاسل العامة', '30', exe=X_CER, after=[G['t3']])
    A(C(2695), 'تركيب سيراميك درج السطح الخارجي', '30', exe=X_CER, after=[C(2010)])
    A(C(2700), 'حماية الأرضيات بالكرتون بعد التركيب', '30', exe=X_CER, after=[G['t5'], C(2410)])
    A(C(2705), 'اختبار تطبيل البلاط وكشف الفراغات', '30', exe=X_CO, dept=D_QA, after=[G['t3'], C(2410)])
    A(C(2100), 'أخذ مقاسات رخام المطبخ', '33', exe=X_CER, after=['A8387'])
    A(C(2110), 'تركيب رخام المطبخ', '35', exe=X_CER, after=[C(2100)])
    A(C(2210), 'تركيب رخام مغاسل الحمامات', '30', exe=X_CER, after=[G['t5']])
    L(C(2210), G['a2'])
    chain(b, '39', [(C(2710), 'إزالة حماية الأرضيات والتنظيف', 1, X_CER, dict(also=[C(2700)] + floors_of(per, 'r10'))),
                    (C(2720), 'ترويب نهائي وتلميع الرخام', 2, X_CER, dict(scales=True, also=[C(2410)])),
                    (C(2730), 'معالجة ملاحظات السيراميك والرخام', 1, X_CER, dict(also=[C(2705)]))])
    A(C(2740), 'تلميع رخام المجلس', '39', exe=X_CER, after=[C(2720)])
    A(C(2750), 'تركيب رخام مدخل الفيلا', '30', exe=X_CER, after=[C(2300)])
    A(C(2760), 'تركيب رخام قاعدة الدرابزين', '30', exe=X_CER, after=[G['t7']])
    A(C(2770), 'تركيب بلاط أرضية مظلة السيارات', '30', exe=X_CER, after=[C(1240)])
    A(C(2780), 'تركيب سيراميك غرفة العداد', '30', exe=X_CER, after=[C(2800), 'A8710'])
    clean += [C(2740), C(2750), C(2760), C(2770), C(2780)]
    clean += [C(2020), C(2200), C(2300), C(2310), C(2600), C(2620), C(2630), C(2640), C(2650), C(2660),
              C(2670), C(2680), C(2690), C(2695), C(2110), C(2210), C(2730)]
    return build_finishes_general4(b, deliver, frame, per, pays, settle, tank, ins, clean)


def build_finishes_general4(b, deliver, frame, per, pays, settle, tank, ins, clean):
    A, L = b.act, b.link
    G, R = per['G'], per['R']
    K = lambda n: 'AC%d' % n
    # air conditioning and ventilation outside the floors
    chain(b, '3', [(K(1000), 'إعداد مخططات التنفيذ للتكييف والتهوية', 3, X_AC, dict(dept=D_TECH, also=['A1260'])),
                   (K(1010), 'حساب الأحمال الحرارية واعتماد سعات الوحدات', 1, X_AC, dict(dept=D_TECH)),
                   (K(1020), 'اعتماد مسارات الدكت مع مخططات الديكور', 1, X_AC, dict(dept=D_CONS, also=['DC2000']))])
    L(K(1000), G['c0'])
    chain(b, '20', [(K(1100), 'تمديد رايزرات النحاس بين الأدوار', 2, X_AC, dict(also=[ss(G['c0'])])),
                    (K(1160), 'عزل رايزرات النحاس', 1, X_AC),
                    (K(1120), 'تمديد كيبلات كهرباء الوحدات الخارجية', 1, X_ELEC)])
    chain(b, '20', [(K(1110), 'تمديد رايزرات صرف التكييف', 1, X_AC, dict(also=[G['c1']])),
                    (K(1170), 'اختبار رايزرات صرف التكييف', 1, X_AC, dict(dept=D_QA))])
    A(K(1130), 'تأسيس دكت شفط المطبخ', '20', exe=X_VENT, after=[G['c2']])
    A(K(1140), 'تأسيس رايزرات شفط الحمامات', '20', exe=X_VENT, after=[G['c2']])
    A(K(1150), 'تجهيز فتحات الدكت في الأسقف والحوائط', '20', exe=X_AC, after=[G['c0'], K(1020)])
    L(K(1150), G['r1'])
    L(K(1170), G['r1'])
    chain(b, '26', [(K(1200), 'تصنيع مجاري الهواء في الورشة', 5, X_AC, dict(also=[K(1020)])),
                    (K(1220), 'تركيب الدكت الرئيسي للصالة ذات الارتفاع المزدوج', 2, X_AC, dict(also=[G['r5']])),
                    (K(1230), 'تركيب دكت المجلس والديوانية', 2, X_AC),
                    (K(1260), 'تركيب مخمدات الحريق في الدكت', 1, X_AC),
                    (K(1270), 'تركيب صناديق الضغط (البلينم)', 1, X_AC),
                    (K(1280), 'تركيب الأنابيب المرنة للفتحات', 1, X_AC),
                    (K(1250), 'استلام الدكت من الاستشاري قبل الجبس', 1, X_CO, dict(dept=D_CONS))])
    L(K(1250), 'DC2040')
    A(K(1210), 'توريد مواد عزل الدكت', '20', exe=X_AC, dept=D_PROC, after=['A2470'])
    L(K(1210), G['c4'])
    A(K(1240), 'اختبار التفريغ (الفاكيوم) لمواسير النحاس', '26', exe=X_AC, dept=D_QA, after=[K(1160), G['c5']])
    chain(b, '27', [(K(1300), 'تركيب وحدة الهواء النقي', 2, X_VENT, dict(also=[G['c6']])),
                    (K(1310), 'تركيب دكت شفط المطبخ', 1, X_VENT, dict(also=[K(1130)])),
                    (K(1320), 'تركيب رايزرات الشفط للحمامات', 1, X_VENT, dict(also=[K(1140)])),
                    (K(1330), 'تركيب مراوح تهوية بيت الدرج', 1, X_VENT),
                    (K(1340), 'تركيب دكت التهوية لغرفة الغسيل', 1, X_VENT),
                    (K(1350), 'تركيب دكت التهوية لغرف الخدم', 1, X_VENT)])
    L(K(1350), 'DC2040')
    chain(b, '23', [(K(1400), 'تنفيذ قواعد الوحدات الخارجية على السطح', 1, X_AC, dict(also=['A8100', K(1010)]))])
    ac_units = 'A2980'
    chain(b, '19', [(K(1410), 'تركيب الوحدات الخارجية للتكييف', 3, X_AC, dict(also=[ac_units])),
                    (K(1480), 'تركيب الحمايات الحديدية للوحدات الخارجية', 1, X_IRON),
                    (K(1420), 'توصيل النحاس للوحدات الخارجية', 1, X_AC, dict(also=[K(1120), K(1240)])),
                    (K(1490), 'توصيل كهرباء الوحدات من اللوحة', 1, X_ELEC, dict(also=['A8730'])),
                    (K(1430), 'شحن الفريون للمنظومة', 1, X_AC)], after=[K(1400)])
    chain(b, '19', [(K(1440), 'تركيب الوحدات المركزية للصالة والمجلس', 2, X_AC,
                     dict(also=[K(1230), K(1280), 'DC2070', ac_units])),
                    (K(1470), 'تركيب الثرموستات والتحكم المركزي', 1, X_AC)])
    A(K(1450), 'تركيب وحدات تكييف غرفة الحارس', '19', exe=X_AC, after=['CP2600', ac_units])
    A(K(1460), 'تركيب وحدات تكييف الجلسة الخارجية', '19', exe=X_AC, after=['CP2660', ac_units])
    chain(b, '37', [(K(1550), 'تركيب الجريلات للصالة المزدوجة والمجلس', 1, X_AC, dict(also=[K(1470)])),
                    (K(1500), 'تشغيل وتجربة منظومة التكييف بكامل القسيمة', 3, X_AC,
                     dict(scales=True, also=[K(1430), K(1450), K(1460)] + floors_of(per, 'c11'))),
                    (K(1560), 'برمجة التحكم المركزي للتكييف', 1, X_AC),
                    (K(1510), 'موازنة الهواء للمنظومة', 1, X_AC),
                    (K(1570), 'قياس سرعة الهواء ودرجات الحرارة', 1, X_AC, dict(dept=D_QA)),
                    (K(1520), 'اختبار مستوى الضوضاء والاهتزاز', 1, X_AC, dict(dept=D_QA)),
                    (K(1540), 'استلام التكييف من الاستشاري', 1, X_CO, dict(dept=D_CONS)),
                    (K(1580), 'معالجة ملاحظات التكييف', 1, X_AC),
                    (K(1530), 'تنظيف الفلاتر والدكت قبل التسليم', 1, X_AC)])
    chain(b, '38', [(K(1600), 'تركيب مراوح الشفط للمطبخ', 1, X_VENT, dict(also=[K(1310), 'A8387'])),
                    (K(1610), 'تشغيل وحدة الهواء النقي', 1, X_VENT, dict(also=[K(1300), K(1490)])),
                    (K(1640), 'موازنة التهوية', 1, X_VENT, dict(also=[K(1320), K(1330), K(1340), K(1350)])),
                    (K(1630), 'تنظيف مراوح الشفط', 1, X_VENT),
                    (K(1620), 'استلام التهوية من الاستشاري', 1, X_CO, dict(dept=D_CONS))])
    chain(b, '39', [(K(1700), 'تسليم كتيبات التشغيل والصيانة للتكييف', 1, X_AC, dict(also=[K(1530), K(1620)])),
                    (K(1710), 'تدريب المالك على تشغيل التكييف', 1, X_AC),
                    (K(1720), 'تسليم قطع الغيار للمالك', 1, X_AC),
                    (K(1730), 'تقديم شهادة ضمان التكييف', 1, X_AC, dict(dept=D_ACC))])
    docs = [K(1730)]
    return build_handover(b, deliver, frame, per, pays, settle, tank, ins, clean, docs)


def build_handover(b, deliver, frame, per, pays, settle, tank, ins, clean, docs):
    A, L = b.act, b.link
    G, R = per['G'], per['R']
    # plumbing outside the floors
    chain(b, '35', [('A9300', 'تركيب الخزانات العلوية', 1, X_PLMB, dict(also=['A8130'])),
                    ('A9305', 'تمديد مواسير تغذية الخزانات العلوية', 1, X_PLMB, dict(also=['A2670']))])
    chain(b, '35', [('A9310', 'توصيل الخزان الأرضي بالمضخات', 1, X_PLMB, dict(also=[tank[-1], 'CP2620'])),
                    ('A9320', 'تركيب مضخات المياه وخزان الضغط', 1, X_PLMB),
                    ('A9315', 'تعقيم الخزانات الأرضية والعلوية', 1, X_PLMB, dict(also=['A9305'])),
                    ('A9325', 'تركيب فلتر المياه الرئيسي', 1, X_PLMB)])
    A('A9330', 'تركيب سخانات المياه المركزية', '35', exe=X_PLMB, after=[G['a2'], 'A9305'])
    A('A9340', 'تركيب حنفيات الحديقة ونقاط الغسيل الخارجية', '35', exe=X_PLMB, after=['A2680', 'CP1120'])
    A('A9345', 'تركيب شبكة الري للحديقة', '35', exe=X_PLMB, after=['A9340'])
    A('A9350', 'تركيب مصافي الأرضيات والأغطية النحاسية', '35', exe=X_PLMB, after=[G['a2'], 'CP2700'])
    A('A9355', 'توصيل الغاز للمطبخ واختبار التسريب', '35', exe=X_PLMB, after=['A2690', 'A8387'])
    chain(b, '35', [('A9360', 'تشغيل واختبار شبكة المياه بكامل القسيمة', 2, X_PLMB,
                     dict(scales=True, also=['A9320', 'A9330', 'A9350', 'CP2110', 'A9325']
                          + floors_of(per, 'a2'))),
                    ('A9370', 'طلب توصيل عداد المياه الدائم من الوزارة', 1, X_CO, dict(dept=D_SEC)),
                    ('A9380', 'استلام أعمال الصحي من الاستشاري', 1, X_CO, dict(dept=D_CONS))])
    # electrical outside the floors
    el = chain(b, '36', [
        ('A8770', 'تركيب كاميرات المراقبة ونظام التسجيل', 1, X_ELEC, dict(also=['A8760', G['a3']])),
        ('A8772', 'تركيب نظام الإنتركم وجرس الباب', 1, X_ELEC),
        ('A8774', 'تركيب نظام الشبكة والواي فاي', 1, X_ELEC),
        ('A8776', 'تركيب نظام الستلايت والتلفزيون', 1, X_ELEC),
        ('A8778', 'تركيب أنظمة الإنذار ضد الحريق', 1, X_ELEC, dict(also=['A1265']))])
    A('A8780', 'تركيب الإنارة الخارجية للواجهات والسور', '36', dur=2, exe=X_ELEC,
      after=['A8715', 'DC2110', 'DC2190'])
    A('A8785', 'تركيب أعمدة الإنارة في الحديقة', '36', exe=X_ELEC, after=['A8715', 'CP1120'])
    A('A8787', 'تشطيبات الكهرباء والصحي لغرفة الحارس', '36', exe=X_ELEC, after=['A9550', 'CP2600'])
    A('A8788', 'تركيب باب وشباك غرفة الحارس', '33', exe=X_DOOR, after=['CP2600'])
    chain(b, '36', [('A8790', 'تشغيل واختبار الكهرباء بكامل القسيمة', 2, X_ELEC,
                     dict(scales=True, also=[el[-1], 'A8780', 'A8785', 'A8787', 'A8750', 'A8765', 'A9260']
                          + floors_of(per, 'a3'))),
                    ('A8800', 'طلب توصيل التيار الدائم من وزارة الكهرباء', 1, X_CO, dict(dept=D_SEC))])
    # lift
    lift = deliver('المصعد', '36', after=['A1340'])
    chain(b, '36', [('A8900', 'تركيب سكك ودلائل المصعد', 3, X_CO, dict(also=[lift, 'PR24-4'])),
                    ('A8910', 'تركيب كابينة المصعد وأبوابه', 3, X_CO),
                    ('A8920', 'توصيل كهرباء المصعد', 1, X_ELEC, dict(also=['A8730'])),
                    ('A8930', 'اختبار المصعد واعتماده من الجهة المختصة', 2, X_CO, dict(dept=D_QA))])
    build_extras(b, frame, per, pays, clean)
    # payments
    pays.append(A('A6020', 'طلب الدفعة من المالك بعد انتهاء المساح', '22', exe=X_CO, dept=D_ACC,
                  after=floors_of(per, 'r5') + ['PR23-8']))
    pays.append(A('A6030', 'طلب الدفعة من المالك بعد انتهاء السيراميك', '30', exe=X_CO, dept=D_ACC,
                  after=floors_of(per, 't5')))
    pays.append(A('A6040', 'طلب الدفعة من المالك بعد الصبغ النهائي', '39', exe=X_CO, dept=D_ACC,
                  after=floors_of(per, 'r10')))
    # handover
    A('A6100', 'التنظيف النهائي للفيلا بكامل القسيمة', '39', dur=3, exe=X_CO, scales=True,
      after=floors_of(per, 'r11') + clean + ['B3310', 'A9380', 'A8800', 'A8930', 'A8788', 'AC1540', 'A9345',
                                              'A9315', 'A9355'])
    A('A6110', 'استلام الأعمال من الاستشاري وحصر الملاحظات', '39', exe=X_CO, dept=D_CONS,
      after=['A6100', 'A8380'])
    A('A6120', 'معالجة ملاحظات الاستشاري', '39', dur=5, exe=X_CO, after=['A6110'])
    A('A6125', 'طلب شهادة إتمام البناء من البلدية', '39', dur=10, exe=X_CO, dept=D_SEC, after=['A6120'])
    A('A6130', 'توصيل التيار الكهربائي الدائم من الوزارة', '39', dur=10, exe=X_ELEC, dept=D_SEC,
      after=['A8800', 'A6110'])
    A('A6140', 'توصيل عداد المياه الدائم', '39', dur=5, exe=X_PLMB, dept=D_SEC, after=['A9370', 'A6110'])
    for sg, firsts, st, exe in settle:
        for f in firsts:
            L(sg, f)
        A(st, 'التسوية الختامية مع %s' % exe, '39', exe=X_CO, dept=D_ACC, after=['A6120'])
    A('A6150', 'تسوية الحساب الختامي مع المالك', '39', dur=2, exe=X_CO, dept=D_ACC,
      after=['A6120'] + pays + [s[2] for s in settle] + ['A4100', 'A4530', 'A4730', 'A7180', 'A1970',
                                                          'B1700', 'B2560', 'B2710'])
    A('A6160', 'تسليم المخططات النهائية وشهادات الضمان', '39', dur=2, exe=X_CO, dept=D_TECH,
      after=['A6120'] + docs)
    A('A6170', 'تسليم الفيلا للمالك وتوقيع محضر الاستلام', '39', exe=X_CO, dept=D_PM,
      after=['A6125', 'A6130', 'A6140', 'A6150', 'A6160'])
    A('A6180', '', '39', after=[ff('A6170')])


def build_extras(b, frame, per, pays, clean):
    """Smaller works around the villa, checks and visits, in the order the office plans them."""
    A, L = b.act, b.link
    G = per['G']
    # visits and checks
    A('A1285', 'إشعار الجيران واتخاذ إجراءات حماية المباني المجاورة', '4', exe=X_CO, dept=D_PM, after=['A1280'])
    L('A1285', 'A1390')
    L('A1285', 'R1390')
    A('A1295', 'إحلال التربة الضعيفة تحت القواعد', '4', exe=X_EXC, mask=M_NOBASE, after=['A1370'])
    L('A1295', 'A1380')
    A('A1286', 'زيارة مهندس البلدية لاستلام منسوب الحفر', '4', exe=X_CO, dept=D_SEC, after=['A1370', 'R1340', 'K1340'])
    L('A1286', 'A1390')
    L('A1286', 'R1390')
    A('A1475', 'زيارة مهندس البلدية لاستلام القواعد', '6', exe=X_CO, dept=D_SEC, mask=M_NOFULL, after=['A1430'])
    L('A1475', 'A1500')
    A('A1476', 'اختبار حديد التسليح في المختبر', '6', exe=X_CO, dept=D_QA, after=['A2810'])
    L('A1476', frame['G'][1])
    A('A1980', 'التفتيش الدوري للجودة على أعمال الأساسات', '11', exe=X_CO, dept=D_QA,
      after=['A1960', 'R2680', 'K2680'])
    L('A1980', frame['G'][0])
    A('A2375', 'زيارة مهندس البلدية لاستلام سقف الدور الأرضي', '12', exe=X_CO, dept=D_SEC,
      after=[frame['G'][9]])
    A('A2398', 'التفتيش الدوري للجودة على أعمال الهيكل', '15', exe=X_CO, dept=D_QA, after=['A2390', 'A2375'])
    A('A2835', 'اختبار الطابوق في المختبر', '11', exe=X_CO, dept=D_QA, after=['A2830'])
    L('A2835', G['m1'])
    L('A2398', 'A6010')
    # boundary wall, outbuildings and yard
    A('A2325', 'صب أعمدة السور الخارجي', '12', dur=2, exe=X_STR, after=['A2320'])
    A('A2327', 'صب ميدة تاج السور الخارجي', '16', exe=X_STR, after=['A5760', 'A2325'])
    L('A2327', 'PR24-1')
    chain(b, '12', [('A9650', 'صب أرضية وأعمدة الجلسة الخارجية', 3, X_STR, dict(also=['A2325']))])
    chain(b, '16', [('A9660', 'مباني الجلسة الخارجية', 2, X_MAS, dict(also=['A9650', 'A5700']))])
    L('A9660', 'CP2500')
    A('DC2105', 'تركيب الإضاءة الجبسية للجلسة الخارجية', '31', exe=X_DEC, after=['A9660'])
    clean.append('DC2105')
    chain(b, '16', [('A9670', 'مباني غرفة الغسيل الخارجية', 2, X_MAS, dict(also=['A9650'])),
                    ('A9680', 'مباني غرفة السائق', 2, X_MAS),
                    ('A9690', 'مباني أحواض الزرع', 1, X_MAS),
                    ('A9640', 'مباني غرفة المضخات فوق الخزان الأرضي', 1, X_MAS, dict(also=['A2270']))])
    L('A9680', 'CP2505')
    L('A9690', 'A8150')
    L('A9640', 'CP2620')
    A('A9600', 'ترحيل مخلفات المباني من الموقع', '16', exe=X_EXC, after=floors_of(per, 'm1'))
    L('A9600', 'PR20-1')
    # services
    A('A2695', 'اختبار ضغط رايزرات المياه', '17', exe=X_PLMB, dept=D_QA, after=['A2670'])
    L('A2695', G['r1'])
    A('A2275', 'توصيل خط مياه الوزارة للخزان الأرضي', '17', exe=X_PLMB, after=['A2270'])
    L('A2275', 'A9310')
    A('A8716', 'تأسيس مواسير التيار الخفيف الخارجية', '18', exe=X_ELEC, after=['A8715'])
    L('A8716', 'A8770')
    A('A8718', 'تأسيس مواسير كهرباء المصعد', '18', exe=X_ELEC, after=['A1340', G['e0']])
    L('A8718', 'A8920')
    A('A8725', 'تركيب مفاتيح العزل للوحدات الخارجية', '25', exe=X_ELEC, after=['A8730'])
    L('A8725', 'AC1490')
    A('A8170', 'استلام عزل الحمامات والمطابخ من الاستشاري', '23', exe=X_CO, dept=D_CONS,
      after=floors_of(per, 'w0'))
    L('A8170', G['t0'])
    A('A7550', 'تركيب صناديق الشتر للأبواب الخارجية', '40', exe=X_SHUT, after=['A7510'])
    L('A7550', 'A9110')
    A('A7560', 'معايرة وتشغيل الشتر', '32', exe=X_SHUT, after=['A9110'])
    A('A9295', 'تركيب حوامل الخزانات العلوية', '34', exe=X_IRON, after=['A8130'])
    A('A8391', 'تركيب أقفال ومقابض الأبواب الخارجية', '33', exe=X_DOOR, after=['A8390'])
    A('A8940', 'تشغيل المصعد وتدريب المالك', '36', exe=X_CO, after=['A8930'])
    A('A8805', 'سداد رسوم توصيل الكهرباء الدائمة', '36', exe=X_CO, dept=D_ACC, after=['A8800'])
    A('A9375', 'سداد رسوم توصيل المياه الدائمة', '35', exe=X_CO, dept=D_ACC, after=['A9370'])
    A('A9395', 'اعتماد شهادة فحص صلاحية المياه', '35', exe=X_CO, dept=D_QA, after=['A9315'])
    pays.append(A('A6025', 'طلب الدفعة من المالك بعد انتهاء الديكور', '29', exe=X_CO, dept=D_ACC,
                  after=floors_of(per, 'd7')))
    pays.append(A('A6035', 'طلب الدفعة من المالك بعد تركيب الألمنيوم', '32', exe=X_CO, dept=D_ACC,
                  after=['A9130']))
    A('A1090', 'اعتماد قائمة التعديلات المطلوبة من المالك', '1', exe=X_CO, dept=D_PM, after=['A1030'])
    L('A1090', 'A1200')
    A('A8384', 'اختيار المالك لتصميم المطبخ', '2', exe=X_CO, dept=D_PM, after=['A1030'])
    L('A8384', 'A8385')
    A('A2399', 'فحص السقالات وشهادات السلامة', '22', exe=X_CO, dept=D_QA, after=['PR20-1'])
    L('A2399', 'DC1000')
    # handover preparations
    A('A6050', 'فصل الكهرباء والمياه المؤقتة', '39', exe=X_CO, after=floors_of(per, 'r11'))
    A('A6060', 'إزالة السور المؤقت والكرفان', '39', exe=X_CO, after=['A6050'])
    A('A6070', 'تنظيف الشارع وإزالة المخلفات النهائية', '39', exe=X_CO, after=['A6060'])
    A('A6080', 'تجهيز أحواض الزرع وتوريد التربة الزراعية', '39', exe=X_CO, after=['A8150', 'A9690'])
    A('A6085', 'زراعة الحديقة والنجيل', '39', dur=2, exe=X_CO, after=['A6080', 'A9345'])
    A('A6090', 'تركيب لوحة رقم القسيمة والعنوان', '39', exe=X_CO, after=['PR24-7'])
    A('A9610', 'ترحيل مخلفات التشطيبات من الموقع', '39', exe=X_EXC, after=floors_of(per, 'r10'))
    A('A6095', 'رفع المساحة النهائية للمبنى', '39', exe=X_CO, dept=D_TECH, after=['A6070'])
    A('A6098', 'إعداد المخططات النهائية كما نفذت', '39', dur=3, exe=X_CO, dept=D_TECH, after=['A6095'])
    A('A6099', 'فحص شامل للتسريبات والرطوبة قبل التسليم', '39', exe=X_CO, dept=D_QA,
      after=['A9380', 'A8110'])
    A('A9630', 'تركيب صندوق البريد ولوحة المدخل', '39', exe=X_CO, after=['A9240'])
    L('A8160', 'CP2000')
    A('A1095', 'توقيع ملحق العقد بالتعديلات المعتمدة', '1', exe=X_CO, dept=D_TOP, after=['A1090'])
    L('A1095', 'A1220')
    A('A1181', 'تجهيز منطقة تشوين المواد داخل الموقع', '2', exe=X_CO, after=['A1100'])
    L('A1181', 'A1290')
    A('A9615', 'فحص عينات خرسانة الخزان الأرضي', '11', exe=X_CO, dept=D_QA, after=[fs('A2230')])
    L('A9615', 'A9310')
    A('A8175', 'اختبار الغمر لأرضيات الشرفات والجلسات', '23', exe=X_INS, dept=D_QA, after=['A8140'])
    L('A8175', 'CP2660')
    A('A9016', 'اعتماد عينة شباك الألمنيوم من الاستشاري', '16', exe=X_ALU, dept=D_CONS, after=['A9010'])
    L('A9016', 'A9020')
    A('A6065', 'إعادة الرصيف أمام القسيمة إلى حالته', '39', exe=X_CO, after=['A6070'])
    A('A9620', 'تنفيذ ممر المشاة أمام مدخل القسيمة', '39', exe=X_CER, after=['A6060'])
    A('A6097', 'جرد المواد الفائضة وإعادتها للمخزن', '39', exe=X_CO, dept=D_PROC, after=['A6070'])
    clean += ['A6065', 'A9620', 'A6097', 'A6098']
    clean += ['A7560', 'A2327', 'A9295', 'A8391', 'A8940', 'A8805', 'A9375', 'A9395', 'A6070', 'A6085', 'A6090',
              'A9610', 'A6099', 'A9630']
    return pays


# --- tidying the logic ------------------------------------------------------------------------

def model_selections():
    kinds = {'None': 0, 'Half': 1, 'Full': 2}
    return [(kinds[bk] * 3 + floors, roof != 'None') for _, _, bk, floors, roof in P.MODELS]


def _allows(mask, pos):
    return pos > 0 and len(mask) >= pos and mask[pos - 1] == '1'


def _act_in(a, pos, roofed):
    return _allows(a['mask'], pos) and not (a['roof_cond'] == 'RoofOnly' and not roofed)


def _link_in(r, pos, roofed, by_id):
    return (_allows(r['mask'], pos)
            and (r['roof_cond'] == 'Always' or (r['roof_cond'] == 'NoRoofOnly') != roofed)
            and _act_in(by_id[r['pred']], pos, roofed) and _act_in(by_id[r['succ']], pos, roofed))


def _fixed(r):
    telling = {(t[0], t[1], t[4]) for t in P.TELLING_RELS}
    return ((r['pred'], r['succ'], r['mask']) in telling or r['lag'] != 0 or r['roof_cond'] != 'Always'
            or r.get('keep', False))


def drop_implied_links(b, order, total):
    """Leaves out finish-to-start links that another chain of finish-to-start links already
    enforces on every villa model they apply to, newest first, until `total` links remain.
    Such a link changes no date of any model."""
    by_id = b.by_id
    idx = {a: i for i, a in enumerate(order)}
    models = model_selections()
    finishing = lambda r: r['lag'] >= 0
    out = []    # per model: pred -> list of current finish-to-start links
    reach = []  # per model: activity -> bit set of activities reached through such links
    for pos, roofed in models:
        adj = collections.defaultdict(list)
        for r in b.rels:
            if finishing(r) and _link_in(r, pos, roofed, by_id):
                adj[r['pred']].append(r)
        rc = {}
        for a in reversed(order):
            bits = 0
            for r in adj.get(a, ()):
                bits |= (1 << idx[r['succ']]) | rc[r['succ']]
            rc[a] = bits
        out.append(adj)
        reach.append(rc)
    for r in reversed(list(b.rels)):
        if len(b.rels) <= total:
            break
        if r['kind'] != 'FS' or _fixed(r):
            continue
        where = [m for m, (pos, roofed) in enumerate(models) if _link_in(r, pos, roofed, by_id)]
        if not where:
            continue
        target = 1 << idx[r['succ']]
        if all(any(o is not r and (o['succ'] == r['succ'] or reach[m][o['succ']] & target)
                   for o in out[m][r['pred']]) for m in where):
            b.rels.remove(r)
            for m in where:
                out[m][r['pred']].remove(r)


# Concrete must cure before its forms come off: these steps never overlap.
CURING = 'معالجة'
STRIPPING = 'فك '


def overlap_crew_steps(b, wanted):
    """A crew's next step on the same floor of the same work starts together with the step
    before it: such finish-to-start links become start-to-start, in list order, until
    `wanted` start-to-start links exist."""
    have = sum(r['kind'] == 'SS' for r in b.rels)
    for r in b.rels:
        if have >= wanted:
            break
        p, s = b.by_id[r['pred']], b.by_id[r['succ']]
        if (r['kind'] == 'FS' and not _fixed(r) and p['executor'] == s['executor'] and p['floor'] == s['floor']
                and p['wbs'] == s['wbs'] and p['executor'] != X_CO and not p['name'].startswith(CURING)
                and not s['name'].startswith(STRIPPING)):
            r['kind'] = 'SS'
            have += 1
    return have


def serialize_side_work(b, order, total):
    """Short side works that only feed a later gathering activity are put in line instead:
    P -> X -> H with P -> Q becomes P -> X -> Q when Q already leads to H on every model that
    has X. The network keeps its order and loses one link each time."""
    by_id = b.by_id
    idx = {a: i for i, a in enumerate(order)}
    models = model_selections()
    plain = lambda r: r['kind'] == 'FS' and not _fixed(r)
    while len(b.rels) > total:
        reach = []
        for pos, roofed in models:
            adj = collections.defaultdict(list)
            for r in b.rels:
                if _link_in(r, pos, roofed, by_id):
                    adj[r['pred']].append(r['succ'])
            rc = {}
            for a in reversed(order):
                bits = 0
                for s in adj.get(a, ()):
                    bits |= (1 << idx[s]) | rc[s]
                rc[a] = bits
            reach.append(rc)
        ins = collections.defaultdict(list)
        outs = collections.defaultdict(list)
        for r in b.rels:
            ins[r['succ']].append(r)
            outs[r['pred']].append(r)
        triples = {(r['pred'], r['succ'], r['mask']) for r in b.rels}
        changed = 0
        for x in order:
            if len(b.rels) <= total:
                break
            if len(ins[x]) != 1 or len(outs[x]) != 1:
                continue
            l1, l2 = ins[x][0], outs[x][0]
            if not (plain(l1) and plain(l2)) or by_id[x]['slot']:
                continue
            p, h = l1['pred'], l2['succ']
            has_x = [m for m, (pos, roofed) in enumerate(models) if _link_in(l2, pos, roofed, by_id)]
            for l3 in outs[p]:
                q = l3['succ']
                if l3 is l1 or not plain(l3) or idx[q] <= idx[x] or (x, q, l3['mask']) in triples:
                    continue
                uses = [m for m, (pos, roofed) in enumerate(models) if _link_in(l3, pos, roofed, by_id)]
                if not uses or not all(_link_in(l1, *models[m], by_id) for m in uses):
                    continue
                if not all(q == h or reach[m][q] >> idx[h] & 1 for m in has_x):
                    continue
                triples.discard((p, q, l3['mask']))
                l3['pred'] = x
                triples.add((x, q, l3['mask']))
                b.rels.remove(l2)
                outs[p].remove(l3)
                outs[x] = [l3]
                ins[h].remove(l2)
                changed += 1
                break
        if not changed:
            break


EARLY = ()


def linearize_groups(b, order):
    """Work on one floor (and in one basement variant) moves through the floor in one line: each
    activity follows the one before it in the list; links inside the line that skip ahead
    are left out, links to and from other work are kept. Owner's payment requests stay beside
    the line."""
    idx = {a: i for i, a in enumerate(order)}
    groups = collections.defaultdict(list)
    for a in order:
        act = b.by_id[a]
        if act['slot'] or act['department'] == D_ACC:
            continue
        if act['floor'] in (F_G, F_1, F_2, F_R):
            groups[act['floor']].append(a)
        elif act['floor'] == F_BF:
            groups[act['id'][0] if act['id'][0] in 'RK' else 'BF'].append(a)
        elif (act['floor'] == F_GEN and act['mask'] == M_ALL and act['roof_cond'] == 'Always'
              and act['wbs'] not in EARLY):
            groups['wbs ' + act['wbs']].append(a)
    for members in groups.values():
        pos = {a: i for i, a in enumerate(members)}
        keep = []
        have = set()
        for r in b.rels:
            p, s = r['pred'], r['succ']
            if p in pos and s in pos and pos[s] != pos[p] + 1 and not _fixed(r) and r['kind'] != 'FF':
                continue
            keep.append(r)
            if p in pos and s in pos and pos[s] == pos[p] + 1:
                have.add(p)
        b.rels[:] = keep
        for p, s in zip(members, members[1:]):
            if p not in have:
                b.link(p, s)
