-- Every table's statement as stored, its columns (PRAGMA table_info) and its indexes
-- (PRAGMA index_list, index_info).
.headers off
.mode list
.separator |
SELECT 'sql|' || name || '|' || sql FROM sqlite_master
 WHERE type IN ('table', 'index') AND sql IS NOT NULL AND name NOT LIKE 'sqlite_%'
 ORDER BY tbl_name, type DESC, name;
SELECT 'column|' || m.name || '|' || c.cid || '|' || c.name || '|' || c.type || '|' ||
       c."notnull" || '|' || ifnull(c.dflt_value, 'NULL') || '|' || c.pk
  FROM sqlite_master m, pragma_table_info(m.name) c
 WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%'
 ORDER BY m.name, c.cid;
SELECT 'index|' || m.name || '|' || l.name || '|' || l."unique" || '|' || l.origin || '|' ||
       i.seqno || '|' || i.name
  FROM sqlite_master m, pragma_index_list(m.name) l, pragma_index_info(l.name) i
 WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%'
 ORDER BY m.name, l.name, i.seqno;
