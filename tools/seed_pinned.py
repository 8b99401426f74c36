"""Fixed rows and texts of the seed document: the villa models, the calendar, the XER
export template parts and the rows the template must contain. Copied, never retyped."""

MODELS = [(1, 'قسيمة / دورين فقط', 'None', 2, 'None'),
 (2, 'قسيمة / دورين وسطح', 'None', 2, 'Stair'),
 (3, 'قسيمة / دورين وربع وسطح', 'None', 2, 'Quarter'),
 (4, 'قسيمة / دورين ونصف وسطح', 'None', 2, 'Half'),
 (5, 'قسيمة / ثلاثة ادوار فقط', 'None', 3, 'None'),
 (6, 'قسيمة / ثلاثة ادوار وسطح', 'None', 3, 'Stair'),
 (7, 'قسيمة / سرداب ودورين', 'Full', 2, 'None'),
 (8, 'قسيمة / سرداب ودورين وسطح', 'Full', 2, 'Stair'),
 (9, 'قسيمة / سرداب ودورين وربع وسطح', 'Full', 2, 'Quarter'),
 (10, 'قسيمة / سرداب ودورين ونصف وسطح', 'Full', 2, 'Half'),
 (11, 'قسيمة / سرداب وثلاثة ادوار فقط', 'Full', 3, 'None'),
 (12, 'قسيمة / سرداب وثلاثة ادوار وسطح', 'Full', 3, 'Stair'),
 (13, 'قسيمة / قبو و دورين وسطح', 'Half', 2, 'Stair'),
 (14, 'قسيمة / قبو وثلاثة ادوار وسطح', 'Half', 3, 'Stair'),
 (15, 'قسيمة / قبو و دورين فقط', 'Half', 2, 'None'),
 (16, 'قسيمة / قبو وثلاثة ادوار فقط', 'Half', 3, 'None'),
 (17, 'قسيمة / قبو ودورين وربع وسطح', 'Half', 2, 'Quarter'),
 (18, 'قسيمة / قبو ودورين ونصف وسطح', 'Half', 2, 'Half')]

TELLING_ACTS = [{'id': 'A1000',
  'name': 'بداية المشروع',
  'kind': 'Mile',
  'wbs': '1',
  'floor': 'عام',
  'executor': 'الشركة',
  'dur': 0.0,
  'mask': '111111111',
  'keep': 1.0},
 {'id': 'A1010',
  'name': 'توقيع العقد مع العميل',
  'kind': 'Task',
  'wbs': '1',
  'floor': 'عام',
  'executor': 'الشركة',
  'dur': 1.0,
  'mask': '111111111',
  'keep': 8.0},
 {'id': 'A1300',
  'name': 'اعمال حفر الاساسات',
  'kind': 'Task',
  'wbs': '4',
  'floor': 'عام',
  'executor': 'مقاول الحفر',
  'dur': 3.0,
  'mask': '111000000',
  'keep': 4.0},
 {'id': 'A1390',
  'name': 'نزول التوتال استيشن وتعليم القواعد',
  'kind': 'Task',
  'wbs': '6',
  'floor': 'عام',
  'executor': 'مقاول الهيكل الأسود',
  'dur': 1.0,
  'mask': '111111000',
  'keep': 6.0},
 {'id': 'R1390',
  'name': 'أعمال نجارة اللبشة',
  'kind': 'Task',
  'wbs': '4A',
  'floor': '{BF}',
  'executor': 'مقاول الهيكل الأسود',
  'dur': 1.0,
  'mask': '000000111',
  'keep': 4.4},
 {'id': 'K1390',
  'name': 'أعمال نجارة اللبشة',
  'kind': 'Task',
  'wbs': '4A',
  'floor': '{BF}',
  'executor': 'مقاول الهيكل الأسود',
  'dur': 1.0,
  'mask': '000111000',
  'keep': 4.4},
 {'id': 'N001',
  'name': '(خانة فاضية لنشاط جديد)',
  'kind': 'Task',
  'wbs': '11B',
  'floor': '{BF}',
  'executor': 'مقاول الهيكل الأسود',
  'dur': 1.0,
  'mask': '000000000',
  'keep': 4.6},
 {'id': 'A7070',
  'name': 'نجارة الأعمدة للدور السطح',
  'kind': 'Task',
  'wbs': '15',
  'floor': 'السطح',
  'executor': 'مقاول الهيكل الأسود',
  'dur': 2.0,
  'mask': '111111111',
  'keep': 16.0},
 {'id': 'A7510',
  'name': 'تركيب بوكستات الشتر بكامل القسيمة',
  'kind': 'Task',
  'wbs': '40',
  'floor': 'عام',
  'executor': 'مقاول الشتر',
  'dur': 3.0,
  'mask': '111111111',
  'keep': 18.0},
 {'id': 'B2560',
  'name': 'طلب الدفعة من المالك بعد الانتهاء من صب سقف {BF}',
  'kind': 'Task',
  'wbs': '11B',
  'floor': '{BF}',
  'executor': 'الشركة',
  'dur': 1.0,
  'mask': '000111111',
  'keep': 4.6},
 {'id': 'A6180',
  'name': 'نهاية المشروع',
  'kind': 'FinMile',
  'wbs': '39',
  'floor': 'عام',
  'executor': 'الشركة',
  'dur': 0.0,
  'mask': '111111111',
  'keep': 42.0}]

TELLING_RELS = [('A1000', 'A1010', 'SS', 0, '111111111', 'Always'),
 ('A1040', 'R1291', 'FS', 3, '000000111', 'Always'),
 ('A4090', 'A4300', 'SS', 0, '100100100', 'NoRoofOnly'),
 ('A5720', 'A5760', 'FS', -5, '111111111', 'Always'),
 ('A5720', 'PR15-1', 'SS', 23, '111111111', 'Always'),
 ('A6170', 'A6180', 'FF', 0, '111111111', 'Always')]

SLOT_NAME = '(خانة فاضية لنشاط جديد)'

HOLIDAY_KINDS = [('NY', 'رأس السنة الميلادية'),
 ('ND', 'العيد الوطني'),
 ('LD', 'عيد التحرير'),
 ('IM', 'الإسراء والمعراج'),
 ('EF', 'عيد الفطر (3 أيام)'),
 ('AR', 'يوم عرفة'),
 ('EA', 'عيد الأضحى (3 أيام)'),
 ('HY', 'رأس السنة الهجرية'),
 ('MN', 'المولد النبوي')]

EF_DAY_NAMES = ['عيد الفطر (اليوم 1)', 'عيد الفطر (اليوم 2)', 'عيد الفطر (اليوم 3)']

EA_DAY_NAMES = ['عيد الأضحى (اليوم 1)', 'عيد الأضحى (اليوم 2)', 'عيد الأضحى (اليوم 3)']

OFFICIAL_TABLE = [{'year': '2025',
  'NY': '01-01',
  'IM': '01-27',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '03-31',
  'AR': '06-06',
  'EA': '06-07',
  'HY': '06-27',
  'MN': '09-05'},
 {'year': '2026',
  'NY': '01-01',
  'IM': '01-16',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '03-20',
  'AR': '05-26',
  'EA': '05-27',
  'HY': '06-17',
  'MN': '08-26'},
 {'year': '2027',
  'NY': '01-01',
  'IM': '01-06, 12-26',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '03-10',
  'AR': '05-16',
  'EA': '05-17',
  'HY': '06-06',
  'MN': '08-15'},
 {'year': '2028',
  'NY': '01-01',
  'IM': '12-14',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '02-27',
  'AR': '05-04',
  'EA': '05-05',
  'HY': '05-25',
  'MN': '08-03'},
 {'year': '2029',
  'NY': '01-01',
  'IM': '12-04',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '02-15',
  'AR': '04-23',
  'EA': '04-24',
  'HY': '05-15',
  'MN': '07-24'},
 {'year': '2030',
  'NY': '01-01',
  'IM': '11-23',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '02-05',
  'AR': '04-13',
  'EA': '04-14',
  'HY': '05-04',
  'MN': '07-13'},
 {'year': '2031',
  'NY': '01-01',
  'IM': '11-12',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '01-25',
  'AR': '04-02',
  'EA': '04-03',
  'HY': '04-23',
  'MN': '07-02'},
 {'year': '2032',
  'NY': '01-01',
  'IM': '11-01',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '01-14',
  'AR': '03-21',
  'EA': '03-22',
  'HY': '04-12',
  'MN': '06-21'},
 {'year': '2033',
  'NY': '01-01',
  'IM': '10-21',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '01-03, 12-23',
  'AR': '03-11',
  'EA': '03-12',
  'HY': '04-01',
  'MN': '06-10'},
 {'year': '2034',
  'NY': '01-01',
  'IM': '10-10',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '12-12',
  'AR': '02-28',
  'EA': '03-01',
  'HY': '03-21',
  'MN': '05-30'},
 {'year': '2035',
  'NY': '01-01',
  'IM': '09-30',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '12-02',
  'AR': '02-17',
  'EA': '02-18',
  'HY': '03-11',
  'MN': '05-20'},
 {'year': '2036',
  'NY': '01-01',
  'IM': '09-18',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '11-20',
  'AR': '02-07',
  'EA': '02-08',
  'HY': '02-28',
  'MN': '05-08'},
 {'year': '2037',
  'NY': '01-01',
  'IM': '09-08',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '11-10',
  'AR': '01-26',
  'EA': '01-27',
  'HY': '02-17',
  'MN': '04-28'},
 {'year': '2038',
  'NY': '01-01',
  'IM': '08-28',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '10-30',
  'AR': '01-16',
  'EA': '01-17',
  'HY': '02-06',
  'MN': '04-17'},
 {'year': '2039',
  'NY': '01-01',
  'IM': '08-17',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '10-19',
  'AR': '01-05, 12-25',
  'EA': '01-06, 12-26',
  'HY': '01-26',
  'MN': '04-06'},
 {'year': '2040',
  'NY': '01-01',
  'IM': '08-06',
  'ND': '02-25',
  'LD': '02-26',
  'EF': '10-08',
  'AR': '12-14',
  'EA': '12-15',
  'HY': '01-16',
  'MN': '03-26'}]

FIXED_DAYS = [40179,
 40329,
 40364,
 40427,
 40507,
 40536,
 40543,
 40693,
 40728,
 40791,
 40871,
 40903,
 40910,
 41057,
 41094,
 41155,
 41235,
 41268,
 41275,
 41421,
 41459,
 41519,
 41606,
 41633,
 45992,
 46009,
 46047,
 46048,
 46100,
 46102,
 46168,
 46169,
 46170,
 46261]

RAMADAN_STARTS = [45717,
 46071,
 46426,
 46780,
 47134,
 47489,
 47843,
 48197,
 48552,
 48906,
 49260,
 49615,
 49969,
 50324,
 50678,
 51032,
 51387]

CALENDAR_NAME = 'الكويت — الجمعة إجازة'

TEMPLATE_NAME_PREFIX = 'قالب الشركة v1'

RAMADAN_LABELS = 'شغل عادي|إنتاجية 75% (راحة يوم من كل 4)|إنتاجية 50% (راحة يوم من كل 2)'

WEEKEND_CODE = '16'

HEADER_LINES = {0: 'ERMHDR\t25.12\t2026-11-12\tProject\tADMIN\tUser\tdbxDatabaseNoName\tProject Management\tUSD',
 1: '%T\tCURRTYPE',
 2: '%F\tcurr_id\tdecimal_digit_cnt\tcurr_symbol\tdecimal_symbol\tdigit_group_symbol\t'
    'pos_curr_fmt_type\tneg_curr_fmt_type\tcurr_type\tcurr_short_name\tgroup_digit_cnt\t'
    'base_exch_rate',
 21: '%T\tFINTMPL',
 22: '%F\tfintmpl_id\tfintmpl_name\tdefault_flag',
 23: '%R\t1\tCalendar\tY',
 24: '%T\tOBS',
 25: '%F\tobs_id\tparent_obs_id\tguid\tseq_num\tobs_name\tobs_descr',
 26: '%R\t540\t\t\t0\tEnterprise\t',
 27: '%T\tPROJECT',
 28: '%F\tproj_id\tfy_start_month_num\trsrc_self_add_flag\tallow_complete_flag\t'
     'rsrc_multi_assign_flag\tcheckout_flag\tproject_flag\tstep_complete_flag\t'
     'cost_qty_recalc_flag\tbatch_sum_flag\tname_sep_char\tdef_complete_pct_type\tproj_short_name\t'
     'acct_id\torig_proj_id\tsource_proj_id\tbase_type_id\tclndr_id\tsum_base_proj_id\t'
     'task_code_base\ttask_code_step\tpriority_num\twbs_max_sum_level\tstrgy_priority_num\t'
     'last_checksum\tcritical_drtn_hr_cnt\tdef_cost_per_qty\tlast_recalc_date\tplan_start_date\t'
     'plan_end_date\tscd_end_date\tadd_date\tlast_tasksum_date\tfcst_start_date\t'
     'def_duration_type\ttask_code_prefix\tguid\tdef_qty_type\tadd_by_name\tweb_local_root_path\t'
     'proj_url\tdef_rate_type\tadd_act_remain_flag\tact_this_per_link_flag\tdef_task_type\t'
     'act_pct_link_flag\tcritical_path_type\ttask_code_prefix_flag\tdef_rollup_dates_flag\t'
     'use_project_baseline_flag\trem_target_link_flag\treset_planned_flag\tallow_neg_act_flag\t'
     'sum_assign_level\tlast_fin_dates_id\tfintmpl_id\tlast_baseline_update_date\tcr_external_key\t'
     'apply_actuals_date\tlocation_id\tlast_schedule_date\tloaded_scope_level\texport_flag\t'
     'new_fin_dates_id\tbaselines_to_export\tbaseline_names_to_export\tnext_data_date\t'
     'base_proj_id\tbase_proj_id1\tbase_proj_id2\tclose_period_flag\tsum_refresh_date\t'
     'trsrcsum_loaded\tsumtask_loaded',
 30: '%T\tCALENDAR',
 31: '%F\tclndr_id\tdefault_flag\tclndr_name\tproj_id\tbase_clndr_id\tlast_chng_date\tclndr_type\t'
     'day_hr_cnt\tweek_hr_cnt\tmonth_hr_cnt\tyear_hr_cnt\trsrc_private\tclndr_data',
 33: '%T\tSCHEDOPTIONS',
 34: '%F\tschedoptions_id\tproj_id\tsched_outer_depend_type\tsched_open_critical_flag\t'
     'sched_lag_early_start_flag\tsched_retained_logic\tsched_setplantoforecast\tsched_float_type\t'
     'sched_calendar_on_relationship_lag\tsched_use_expect_end_flag\tsched_progress_override\t'
     'level_float_thrs_cnt\tlevel_outer_assign_flag\tlevel_outer_assign_priority\t'
     'level_over_alloc_pct\tlevel_within_float_flag\tlevel_keep_sched_date_flag\t'
     'level_all_rsrc_flag\tsched_use_project_end_date_for_float\t'
     'enable_multiple_longest_path_calc\tlimit_multiple_longest_path_calc\t'
     'max_multiple_longest_path\tuse_total_float_multiple_longest_paths\t'
     'key_activity_for_multiple_longest_paths\tLevelPriorityList',
 35: '%R\t1\t4511\tSD_Both\tN\tY\tY\tN\tFT_FF\trcal_Predecessor\tY\tN\t0\tN\t5\t25\tN\tY\tY\tY\tN\t'
     'Y\t10\tY\t\tpriority_type,ASC_BY_FIELD/ASC\x7f\x7f',
 36: '%T\tPROJWBS',
 37: '%F\twbs_id\tproj_id\tobs_id\tseq_num\test_wt\tproj_node_flag\tsum_data_flag\tstatus_code\t'
     'wbs_short_name\twbs_name\tphase_id\tparent_wbs_id\tev_user_pct\tev_etc_user_value\t'
     'orig_cost\tindep_remain_total_cost\tann_dscnt_rate_pct\tdscnt_period_type\t'
     'indep_remain_work_qty\tanticip_start_date\tanticip_end_date\tev_compute_type\t'
     'ev_etc_compute_type\tguid\ttmpl_guid\tplan_open_state'}

CURRENCIES = [('1', '$', 'US Dollar', 'USD', '1'),
 ('13', '£', 'Pound Sterling', 'GBP', '0.618603'),
 ('14', '¥', 'Japanese Yen', 'JPY', '91.2708'),
 ('15', '€', 'Euro', 'EUR', '0.689711'),
 ('16', '¥', 'Chinese Yuan Renminbi', 'CNY', '6.82502'),
 ('17', '$', 'Canadian Dollar', 'CAD', '1.03757'),
 ('18', 'RUB', 'Russian Ruble', 'RUB', '0.033948'),
 ('19', '$', 'Argentine Peso', 'ARS', '3.79109'),
 ('20', '$b', 'Bolivian Boliviano', 'BOB', '7.5708'),
 ('21', 'R$', 'Brazilian Real', 'BRL', '1.7665'),
 ('22', '$', 'Chilean Peso', 'CLP', '507.58'),
 ('23', '$', 'Columbian Peso', 'COP', '1957.74'),
 ('24', '$', 'Guyanese Dollar', 'GYD', '202.95'),
 ('25', 'Gs', 'Paraguayan Guarani', 'PYG', '4640'),
 ('26', 'S/.', 'Peruvian Nuevo Sol', 'PEN', '2.7244'),
 ('27', '$', 'Surinamese Dollar', 'SRD', '2.8'),
 ('28', 'Bs', 'Venezuelan Bolivar Fuerto', 'VEF', '2.1446'),
 ('29', '$U', 'Uruguayan Peso', 'UYU', '21.247')]

CURRENCY_PATTERN = ('%R\t{curr_id}\t2\t{curr_symbol}\t.\t,\t#1.1\t(#1.1)\t{curr_type}\t{curr_short_name}\t3\t'
 '{base_exch_rate}')

ERM_REST = 'Project\tADMIN\tUser\tdbxDatabaseNoName\tProject Management\tUSD'

PROJECT_TPL = ('%R\t4511\t1\tY\tY\tY\tN\tY\tN\tN\tY\t.\tCP_Drtn\t§PNO§\t\t\t\t\t6590\t\t1000\t10\t10\t2\t500\t\t'
 '0\t0.0000\t§SD§\t§SD§\t§PE§\t\t2026-11-07 14:08\t\t\tDT_FixedDUR2\tA\t\tQT_Hour\tADMIN\t\t\t'
 'COST_PER_QTY\tN\tY\tTT_Task\tY\tCT_TotFloat\tN\tY\tY\tY\tN\tN\tSL_Taskrsrc\t\t1\t\t\t\t\t\t7\t'
 'Y\t\t\t\t\t\t\t\t\t\t\t')

PROJ_WBS_TPL = ('%R\t26573\t4511\t540\t1\t1\tY\tN\tWS_Open\t§PNO§\t§PN§\t\t3063\t6\t0.88\t0.0000\t'
 '0.0000\t\t\t\t\t\tEC_Cmp_pct\tEE_PF_cpi\ta2bYqOjv1EW4UHiH5/+QlQ\t\t')

CALENDAR_TPL_PATTERN = '%R\t6590\tY\t{calendar name}\t\t\t2025-12-20 00:00\tCA_Base\t8\t§WH§\t172\t2000\tN\t§CAL§'

WBS = [(0, '1', 26574, 1, 'مرحلة توقيع العقد'),
 (1, '2', 26575, 101, 'تجهيزات ادارية'),
 (2, '3', 26576, 201, 'المكتب الفني'),
 (3, '4', 26577, 301, 'اعمال الحفر والتدعيم وبئر المصعد'),
 (4, '4A', 900902, 302, 'اعمال صبة النظافة واللبشة المسلحة — القبو'),
 (5, '11B', 900901, 303, 'هيكل {BF} (أعمدة وحوائط وسقف)'),
 (6, '4C', 900903, 304, 'اعمال عازل ودفان حوائط {BF}'),
 (7, '5', 26578, 401, 'اعمال صبة النظافة-1 (باقي القسيمة)'),
 (8, '6', 26579, 501, 'أعمال القواعد المسلحة'),
 (9, '7', 26580, 601, 'اعمال الرقاب والعازل'),
 (10, '8', 26581, 701, 'اعمال الدفان على طبقات'),
 (11, '9', 26582, 801, 'اعمال الشناج'),
 (12, '10', 26583, 901, 'دفان الشناجات'),
 (13, '11', 26584, 1001, 'اعمال صبة الارضية'),
 (14, '12', 26585, 1101, 'الدور الارضي'),
 (15, '13', 26586, 1201, 'الدور الاول'),
 (16, '14', 26587, 1301, 'الدور الثاني'),
 (17, '15', 26588, 1401, 'دور السطح'),
 (18, '16', 26589, 1501, 'اعمال المباني'),
 (19, '40', 26613, 1601, 'تأسيس اعمال الشتر'),
 (20, '17', 26590, 1602, 'تأسيس اعمال الصحي'),
 (21, '18', 26591, 1701, 'تأسيس اعمال الكهرباء'),
 (22, '20', 26593, 1901, 'تأسيس التكييف التهوية'),
 (23, '21', 26594, 2001, 'اعمال المساح الداخلي'),
 (24, '22', 26595, 2101, 'اعمال المساح الخارجي'),
 (25, '23', 26596, 2201, 'اعمال العازل الاسطح والخدمات'),
 (26, '24', 26597, 2301, 'اعمال سيراميك الحوائط'),
 (27, '25', 26598, 2401, 'اعمال الكهرباء ما قبل الديكور'),
 (28, '26', 26599, 2501, 'اعمال التكييف ما قبل الديكور'),
 (29, '27', 26600, 2601, 'اعمال التهوية ما قبل الديكور'),
 (30, '28', 26601, 2701, 'اعمال تأسيس الصبغ الداخلي'),
 (31, '29', 26602, 2801, 'اعمال ديكور'),
 (32, '30', 26603, 2901, 'اعمال سيراميك الارضيات'),
 (33, '31', 26604, 3001, 'اعمال السيجما الخارجية'),
 (34, '19', 26614, 3101, 'اعمال التكييف'),
 (35, '41', 26615, 3103, 'اعمال الصبغ قبل النهائي'),
 (36, '32', 26605, 3104, 'اعمال الالومنيوم وابواب الخدمات'),
 (37, '33', 26606, 3201, 'اعمال الابواب الداخلية'),
 (38, '34', 26607, 3301, 'اعمال الحديد المشغول'),
 (39, '35', 26608, 3401, 'اعمال تشطيبات الصحي'),
 (40, '36', 26609, 3501, 'اعمال تشطيبات الكهرباء'),
 (41, '37', 26610, 3601, 'اعمال تشطيبات التكييف'),
 (42, '38', 26611, 3701, 'اعمال تشطيبات التهوية'),
 (43, '39', 26612, 3801, 'اعمال الصبغ النهائية')]

WBS_LINE_PATTERN = ('%R\t{wbs_id}\t4511\t540\t{seq_num}\t1\tN\tN\tWS_Open\t{code}\t§W§\t\t26573\t6\t0.88\t0.0000\t'
 '0.0000\t\t\t\t\t\tEC_Cmp_pct\tEE_PF_cpi\t\t\t')

CODES_T1 = '%T\tACTVTYPE'

CODES_F1 = ('%F\tactv_code_type_id\tactv_short_len\tseq_num\tactv_code_type\tproj_id\twbs_id\t'
 'actv_code_type_scope')

CODES_T2 = '%T\tACTVCODE'

CODES_F2 = ('%F\tactv_code_id\tparent_actv_code_id\tactv_code_type_id\tactv_code_name\tshort_name\tseq_num\t'
 'color\ttotal_assignments')

CODE_TYPE_ROWS = ['%R\t910001\t20\t10\tالإدارة المسؤولة\t4511\t\tAS_Project',
 '%R\t910002\t20\t20\tالدور\t4511\t\tAS_Project',
 '%R\t910003\t20\t30\tالجهة المنفذة\t4511\t\tAS_Project']

CODE_ROW_PATTERN = '%R\t{actv_code_id}\t\t{actv_code_type_id}\t{actv_code_name}\t{short_name}\t{seq_num}\t\t0'

CODE_ROWS = [(911001, 910001, 'الإدارة العليا', 'C01', 10),
 (911002, 910001, 'إدارة المشروع', 'C02', 20),
 (911003, 910001, 'المكتب الفني', 'C03', 30),
 (911004, 910001, 'المشتريات', 'C04', 40),
 (911005, 910001, 'المحاسبة', 'C05', 50),
 (911006, 910001, 'السكرتارية وإدخال البيانات', 'C06', 60),
 (911007, 910001, 'الاستشاري', 'C07', 70),
 (911008, 910001, 'الجودة', 'C08', 80),
 (911009, 910001, 'إدارة الموقع والتنفيذ', 'C09', 90),
 (911010, 910002, 'عام', 'C01', 10),
 (911011, 910002, 'السرداب', 'C02', 20),
 (911012, 910002, 'القبو', 'C03', 30),
 (911013, 910002, 'الأرضي', 'C04', 40),
 (911014, 910002, 'الأول', 'C05', 50),
 (911015, 910002, 'الثاني', 'C06', 60),
 (911016, 910002, 'السطح', 'C07', 70),
 (911017, 910003, 'الشركة', 'C01', 10),
 (911018, 910003, 'مقاول الألمنيوم', 'C02', 20),
 (911019, 910003, 'مقاول التكييف', 'C03', 30),
 (911020, 910003, 'مقاول التهوية', 'C04', 40),
 (911021, 910003, 'مقاول الحديد المشغول', 'C05', 50),
 (911022, 910003, 'مقاول الحفر', 'C06', 60),
 (911023, 910003, 'مقاول الديكور', 'C07', 70),
 (911024, 910003, 'مقاول السيراميك', 'C08', 80),
 (911025, 910003, 'مقاول الشتر', 'C09', 90),
 (911026, 910003, 'مقاول الصبغ', 'C10', 100),
 (911027, 910003, 'مقاول الصحي', 'C11', 110),
 (911028, 910003, 'مقاول العازل', 'C12', 120),
 (911029, 910003, 'مقاول الكهرباء', 'C13', 130),
 (911030, 910003, 'مقاول المباني', 'C14', 140),
 (911031, 910003, 'مقاول المساح', 'C15', 150),
 (911032, 910003, 'مقاول الهيكل الأسود', 'C16', 160),
 (911033, 910003, 'مورد الأبواب', 'C17', 170)]

FIELDS = ['%F\ttask_id\tproj_id\twbs_id\tclndr_id\tphys_complete_pct\trev_fdbk_flag\test_wt\t'
 'lock_plan_flag\tauto_compute_act_flag\tcomplete_pct_type\ttask_type\tduration_type\tstatus_code\t'
 'task_code\ttask_name\trsrc_id\ttotal_float_hr_cnt\tfree_float_hr_cnt\tremain_drtn_hr_cnt\t'
 'act_work_qty\tremain_work_qty\ttarget_work_qty\ttarget_drtn_hr_cnt\ttarget_equip_qty\t'
 'act_equip_qty\tremain_equip_qty\tcstr_date\tact_start_date\tact_end_date\tlate_start_date\t'
 'late_end_date\texpect_end_date\tearly_start_date\tearly_end_date\trestart_date\treend_date\t'
 'target_start_date\ttarget_end_date\trem_late_start_date\trem_late_end_date\tcstr_type\t'
 'priority_type\tsuspend_date\tresume_date\tfloat_path\tfloat_path_order\tguid\ttmpl_guid\t'
 'cstr_date2\tcstr_type2\tdriving_path_flag\tact_this_per_work_qty\tact_this_per_equip_qty\t'
 'external_early_start_date\texternal_late_end_date\tcreate_date\tupdate_date\tcreate_user\t'
 'update_user\tlocation_id\tcrt_path_num',
 '%F\ttask_id\tactv_code_type_id\tactv_code_id\tproj_id',
 '%F\ttask_pred_id\ttask_id\tpred_task_id\tproj_id\tpred_proj_id\tpred_type\tlag_hr_cnt\tcomments\t'
 'float_path\taref\tarls']

TASK_ROW_PATTERN = ('%R\t{task_id}\t4511\t{wbs_id}\t6590\t0\tN\t1\tN\tN\tCP_Drtn\t{task_type}\t{duration_type}\t'
 'TK_NotStart\t{task_code}\t§N§\t\t§TF§\t\t§D§\t0\t0\t0\t§D§\t0\t0\t0\t{cstr_date}\t\t\t§LS§\t'
 '§LF§\t\t§S§\t§F§\t§S§\t§F§\t§S§\t§F§\t§LS§\t§LF§\t{cstr_type}\tPT_Normal\t\t\t\t\t\t\t\t\t§C§\t'
 '0\t0\t\t\t2026-11-07 14:08\t2026-11-07 14:41\tNotPrmUser\tNotPrmUser\t\t')

REL_ROW_PATTERN = ("%R\t{task_pred_id}\t{successor's p6_task_id}\t{predecessor's p6_task_id}\t4511\t4511\tPR_{kind}\t"
 '{lag × 8}\t\t\t\t')

